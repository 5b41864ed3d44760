// Retrograde generation of the KPK bitbase.
//
// White to move wins if some move reaches a position in which black, to move,
// loses. Black to move loses if the king has a square to go to and every such
// square leads to a white win; taking an unprotected pawn never loses, and a
// king with no square at all is stalemated (a draw). A new queen wins unless
// the black king can take it at once. Everything else is a draw.
//
// Each entry covers all 64 black-king squares at once. A pass is a pure
// function of the tables the previous pass left, so it is computed one pawn
// square at a time (64 white-king squares side by side), and a pawn square
// whose inputs did not change in the previous pass is skipped: it would
// compute exactly what it already holds.
//
// Other threads may read the tables while a later call runs, so an entry is
// written only where its value changes: a call on finished tables writes
// nothing.

#include <pthread.h>

#include <mutex>

#include "bitbase/kpk.h"

using namespace kpk;

Bitboard kpkWhiteToMove[workingTableSize];
Bitboard kpkBlackToMove[workingTableSize];
Bitboard kpkTable[kpkTableEntries];
std::atomic<bool> kpkGenerated{false};
KpkGenerationLog kpkLastGeneration;

// The passes are compiled for several instruction sets, and the processor
// picks the widest it has when the program starts (GNU indirect functions on
// x86-64); elsewhere they are compiled once. ThreadSanitizer cannot run the
// code that picks, which runs before it is set up.
#if defined(__SANITIZE_THREAD__)
#define KPK_UNDER_THREAD_SANITIZER
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KPK_UNDER_THREAD_SANITIZER
#endif
#endif
#if defined(__x86_64__) && defined(__ELF__) && !defined(KPK_UNDER_THREAD_SANITIZER)
#define KPK_PASS_VERSIONS __attribute__((target_clones("default", "avx2", "arch=x86-64-v4")))
#else
#define KPK_PASS_VERSIONS
#endif

namespace {

// Held by whichever thread writes the tables or the generator's state.
std::mutex generatorLock;

// A fork while another thread generates would leave the child a lock that no
// thread of its own will ever release, and half-made tables. So a fork waits
// for the lock, and the child starts with it free: with the tables either
// untouched or complete. The handlers are set before main, before any thread
// can hold the lock; the library's only initialisation at run time, which
// nothing else depends on.
void lockBeforeFork() { generatorLock.lock(); }
void unlockAfterFork() { generatorLock.unlock(); }
[[maybe_unused]] const bool forkGuard = pthread_atfork(lockBeforeFork, unlockAfterFork, unlockAfterFork) == 0;

// A board is the 64 entries of one pawn square, one per white-king square;
// the pawn squares on files a to d are numbered rank by rank.
constexpr int boardsPerRank = pawnFileCount;
constexpr int boardCount = rankCount * boardsPerRank;
constexpr Bitboard allSquares = ~Bitboard{0};

// Per white-king square: all ones where a step towards the a-file (or the
// h-file) stays on the board.
constexpr std::array<Bitboard, squareCount> stepWestAllowed = [] {
    std::array<Bitboard, squareCount> m{};
    for (Square s = 0; s < squareCount; ++s)
        m[s] = fileOf(s) != fileA ? allSquares : 0;
    return m;
}();
constexpr std::array<Bitboard, squareCount> stepEastAllowed = [] {
    std::array<Bitboard, squareCount> m{};
    for (Square s = 0; s < squareCount; ++s)
        m[s] = fileOf(s) != fileH ? allSquares : 0;
    return m;
}();

constexpr int boardOf(int rank, int file) { return rank * boardsPerRank + file; }
constexpr int baseOf(int rank, int file) { return rank * pawnRankStride + file * pawnFileStride; }

// One board's new entries, before they are stored.
struct Board {
    Bitboard entry[squareCount];
};

// Stores the entries of fresh that differ from those of out.
void storeChanges(Bitboard* out, const Board& fresh) {
    for (int wk = 0; wk < squareCount; ++wk)
        if (fresh.entry[wk] != out[wk])
            out[wk] = fresh.entry[wk];
}

// Black to move just after promotion, queen on the eighth-rank square q: lost
// unless the black king stands next to an unprotected queen. Nothing is
// written for the white king on the queen's square.
constexpr int promotionEntries = workingTableSize - promotionIndex;
constexpr std::array<Bitboard, promotionEntries> promotionLosses = [] {
    std::array<Bitboard, promotionEntries> lost{};
    for (int j = promotionIndex; j < workingTableSize; ++j) {
        const Square wk = whiteKingOf(j);
        const Square q = pawnOf(j);
        const Bitboard blocked = kingReach[wk] | bit(wk) | bit(q);
        const bool protectedQueen = withinOneStep(wk, q);
        lost[j - promotionIndex] = protectedQueen ? ~blocked : ~(blocked | kingReach[q]);
    }
    return lost;
}();

KPK_PASS_VERSIONS void setUpPromotions() {
    for (int k = 0; k < promotionEntries; ++k) {
        const int j = promotionIndex + k;
        if (whiteKingOf(j) != pawnOf(j) && kpkBlackToMove[j] != promotionLosses[k])
            kpkBlackToMove[j] = promotionLosses[k];
    }
}

// White pass for one pawn square: every white-king square's best move. Returns
// true when any entry changed.
KPK_PASS_VERSIONS bool whitePass(int rank, int file) {
    const Square psq = makeSquare(file, rank);
    const int base = baseOf(rank, file);
    const Bitboard* next = kpkBlackToMove + base;

    // King steps: a step to t wins where black, to move after it, loses and
    // the black king is not next to t; the king cannot step onto its own
    // pawn. Padding outside the board reads zero. The exceptions are chosen
    // in the loops rather than stored afterwards, so that the vector loads
    // below never wait for a single entry's store.
    constexpr int pad = 9;
    Bitboard target[pad + squareCount + pad];
    for (int k = 0; k < pad; ++k)
        target[k] = target[pad + squareCount + k] = 0;
    for (Square t = 0; t < squareCount; ++t)
        target[pad + t] = t == psq ? 0 : next[t] & ~kingReach[t];

    // Pawn pushes, with the black king not standing on the squares passed;
    // the white king in front of the pawn blocks it, two squares in front
    // only the double push.
    const Square p1 = psq + north;
    const Square p2 = p1 + north;
    const Bitboard single = ~bit(p1);
    const Bitboard twice = rank == rank2 ? ~(bit(p1) | bit(p2)) : 0;
    const Bitboard* afterSingle = next + pawnRankStride;
    const Bitboard* afterDouble = next + (rank == rank2 ? 2 * pawnRankStride : pawnRankStride);
    Bitboard push[squareCount];
    for (Square wk = 0; wk < squareCount; ++wk) {
        const Bitboard both = (afterSingle[wk] & single) | (wk == p2 ? 0 : afterDouble[wk] & twice);
        push[wk] = wk == p1 ? 0 : both;
    }

    // The king's steps gathered as kingAttacks gathers a square's: first
    // along the rank, then that row (with the target itself) one rank up and
    // one down.
    Bitboard sideways[squareCount];
    Bitboard row[rankCount + squareCount + rankCount];  // one rank of zeros on either side
    for (int k = 0; k < fileCount; ++k)
        row[k] = row[fileCount + squareCount + k] = 0;
    for (Square wk = 0; wk < squareCount; ++wk) {
        const Bitboard* t = target + pad + wk;
        sideways[wk] = (stepWestAllowed[wk] & t[-1]) | (stepEastAllowed[wk] & t[1]);
        row[fileCount + wk] = t[0] | sideways[wk];
    }

    Bitboard* out = kpkWhiteToMove + base;
    Board fresh;
    Bitboard differences = 0;
    for (Square wk = 0; wk < squareCount; ++wk) {
        const Bitboard* r = row + fileCount + wk;
        const Bitboard acc = (sideways[wk] | r[-fileCount] | r[fileCount] | push[wk]) & ~bit(psq);
        differences |= acc ^ out[wk];
        fresh.entry[wk] = acc;
    }
    if (differences != 0)
        storeChanges(out, fresh);
    return differences != 0;
}

// The squares the black king may stand on or step to without being next to
// the white king or attacked by the pawn, for every entry of the real pawn
// ranks (index - firstPawnIndex). The white king's own square and the pawn's
// square stay in; the latter is how an unprotected pawn gets taken. And the
// squares from which such a square is one step away.
constexpr std::array<Bitboard, sideEntries> blackKingSafe = [] {
    std::array<Bitboard, sideEntries> safe{};
    for (int j = firstPawnIndex; j < endPawnIndex; ++j)
        safe[j - firstPawnIndex] = ~kingReach[whiteKingOf(j)] & ~pawnAttacks(pawnOf(j));
    return safe;
}();
constexpr std::array<Bitboard, sideEntries> safeReach = [] {
    std::array<Bitboard, sideEntries> reach{};
    for (int k = 0; k < sideEntries; ++k)
        reach[k] = kingAttacks(blackKingSafe[k]);
    return reach;
}();

// Black pass for one pawn square: lost where the king can reach at least one
// safe square and none of them is an escape (a safe square from which white,
// to move, does not win). Returns the number of entries that changed.
KPK_PASS_VERSIONS int blackPass(int rank, int file) {
    const int base = baseOf(rank, file);
    const Bitboard* safe = blackKingSafe.data() + base - firstPawnIndex;
    const Bitboard* reach = safeReach.data() + base - firstPawnIndex;
    const Bitboard* wtm = kpkWhiteToMove + base;
    Bitboard* out = kpkBlackToMove + base;
    Board fresh;
    Bitboard differences = 0;
    for (int wk = 0; wk < squareCount; ++wk) {
        const Bitboard lost = reach[wk] & ~kingAttacks(safe[wk] & ~wtm[wk]);
        differences |= lost ^ out[wk];
        fresh.entry[wk] = lost;
    }
    if (differences == 0)
        return 0;
    int changes = 0;
    for (int wk = 0; wk < squareCount; ++wk)
        changes += fresh.entry[wk] != out[wk];
    storeChanges(out, fresh);
    return changes;
}

// The real pawn ranks of both working tables into kpkTable, where they differ.
KPK_PASS_VERSIONS void publishTable() {
    for (int k = 0; k < kpkTableEntries; k += squareCount) {
        const Bitboard* working =
            k < sideEntries ? kpkWhiteToMove + firstPawnIndex + k
                            : kpkBlackToMove + firstPawnIndex + (k - sideEntries);
        Bitboard differences = 0;
        for (int wk = 0; wk < squareCount; ++wk)
            differences |= working[wk] ^ kpkTable[k + wk];
        if (differences != 0)
            for (int wk = 0; wk < squareCount; ++wk)
                if (kpkTable[k + wk] != working[wk])
                    kpkTable[k + wk] = working[wk];
    }
}

// Makes the memory of count entries the process's own before the first
// generation reads it. A page of zeros that is first read is mapped shared and
// copied on the first write, two faults; a page first written faults once.
// One atomic "or 0" a page writes without changing anything. Only the first
// generation does this, while no other thread may look at the tables.
void claimPages(Bitboard* first, int count) {
    constexpr int pageBytes = 4096;  // the smallest memory page of x86-64 and most processors
    constexpr int pageEntries = pageBytes / static_cast<int>(sizeof(Bitboard));
    for (int k = 0; k < count; k += pageEntries)
        std::atomic_ref<Bitboard>(first[k]).fetch_or(0, std::memory_order_relaxed);
    std::atomic_ref<Bitboard>(first[count - 1]).fetch_or(0, std::memory_order_relaxed);
}

// The whole generation; the caller holds generatorLock.
void generate() {
    if (!kpkGenerated.load(std::memory_order_relaxed)) {
        claimPages(kpkWhiteToMove + firstPawnIndex, sideEntries);
        claimPages(kpkBlackToMove + firstPawnIndex, workingTableSize - firstPawnIndex);
        claimPages(kpkTable, kpkTableEntries);
    }
    setUpPromotions();

    // Which pawn squares' black-to-move entries changed in the last pass.
    // Everything counts as changed before the first pass.
    std::array<bool, boardCount> changed;
    changed.fill(true);

    kpkLastGeneration = {};
    int changes;
    do {
        std::array<bool, boardCount> whiteChanged{};
        for (int rank = rank2; rank <= rank7; ++rank)
            for (int file = 0; file < pawnFileCount; ++file) {
                const int b = boardOf(rank, file);
                const bool inputsChanged = changed[b] || changed[b + boardsPerRank] ||
                                           (rank == rank2 && changed[b + 2 * boardsPerRank]);
                if (inputsChanged)
                    whiteChanged[b] = whitePass(rank, file);
            }

        const bool firstPass = kpkLastGeneration.passes == 0;
        changes = 0;
        changed.fill(false);
        for (int rank = rank2; rank <= rank7; ++rank)
            for (int file = 0; file < pawnFileCount; ++file) {
                const int b = boardOf(rank, file);
                if (!firstPass && !whiteChanged[b])
                    continue;
                const int n = blackPass(rank, file);
                changed[b] = n != 0;
                changes += n;
            }

        if (kpkLastGeneration.passes < kpkMaxPasses)
            kpkLastGeneration.changes[kpkLastGeneration.passes] = changes;
        ++kpkLastGeneration.passes;
    } while (changes != 0);

    publishTable();
    if (!kpkGenerated.load(std::memory_order_relaxed))
        kpkGenerated.store(true, std::memory_order_release);
}

}  // namespace

int kpkGenerate() {
    const std::lock_guard<std::mutex> lock(generatorLock);
    generate();
    return kpkTableBytes;
}

void kpkEnsureGenerated() {
    if (kpkGenerated.load(std::memory_order_acquire))
        return;
    const std::lock_guard<std::mutex> lock(generatorLock);
    if (!kpkGenerated.load(std::memory_order_relaxed))
        generate();
}
