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

#include <cstring>

#include "bitbase/kpk.h"

using namespace kpk;

Bitboard kpkWhiteToMove[workingTableSize];
Bitboard kpkBlackToMove[workingTableSize];
Bitboard kpkTable[kpkTableEntries];
bool kpkGenerated = false;
KpkGenerationLog kpkLastGeneration;

namespace {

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

// Squares the black king may stand on or step to without being next to the
// white king or attacked by the pawn. The white king's own square and the
// pawn's square stay in; the latter is how an unprotected pawn gets taken.
void setUpSafeSquares(Bitboard* safe) {
    for (int j = 0; j < workingTableSize; ++j) {
        const Square wk = whiteKingOf(j);
        const Square psq = pawnOf(j);
        const Bitboard checks = rankOf(psq) != rank8 ? pawnAttacks(psq) : 0;
        safe[j] = ~kingReach[wk] & ~checks;
    }
}

// Black to move just after promotion, queen on the eighth-rank square q: lost
// unless the black king stands next to an unprotected queen.
void setUpPromotions() {
    for (int j = promotionIndex; j < workingTableSize; ++j) {
        const Square wk = whiteKingOf(j);
        const Square q = pawnOf(j);
        if (wk == q)
            continue;
        const Bitboard blocked = kingReach[wk] | bit(wk) | bit(q);
        const bool protectedQueen = withinOneStep(wk, q);
        kpkBlackToMove[j] = protectedQueen ? ~blocked : ~(blocked | kingReach[q]);
    }
}

// White pass for one pawn square: every white-king square's best move. Returns
// true when any entry changed.
bool whitePass(int rank, int file) {
    const Square psq = makeSquare(file, rank);
    const int base = baseOf(rank, file);
    const Bitboard* next = kpkBlackToMove + base;

    // King steps: a step to t wins where black, to move after it, loses and
    // the black king is not next to t. Padding outside the board reads zero.
    constexpr int pad = 9;
    Bitboard target[pad + squareCount + pad] = {};
    for (Square t = 0; t < squareCount; ++t)
        target[pad + t] = next[t] & ~kingReach[t];
    target[pad + psq] = 0;  // the king cannot step onto its own pawn

    // Pawn pushes, with the black king not standing on the squares passed.
    const Square p1 = psq + north;
    Bitboard push[squareCount];
    for (Square wk = 0; wk < squareCount; ++wk)
        push[wk] = next[pawnRankStride + wk] & ~bit(p1);
    if (rank == rank2) {
        const Square p2 = p1 + north;
        for (Square wk = 0; wk < squareCount; ++wk)
            push[wk] |= next[2 * pawnRankStride + wk] & ~(bit(p1) | bit(p2));
        push[p2] = next[pawnRankStride + p2] & ~bit(p1);  // single push only
    }
    push[p1] = 0;  // the white king blocks the pawn

    Bitboard* out = kpkWhiteToMove + base;
    Bitboard differences = 0;
    for (Square wk = 0; wk < squareCount; ++wk) {
        const Bitboard* t = target + pad + wk;
        Bitboard acc = t[8] | t[-8] | push[wk];
        acc |= stepWestAllowed[wk] & (t[7] | t[-1] | t[-9]);
        acc |= stepEastAllowed[wk] & (t[9] | t[1] | t[-7]);
        acc &= ~bit(psq);
        differences |= acc ^ out[wk];
        out[wk] = acc;
    }
    return differences != 0;
}

// Black pass for one pawn square: lost where the king can reach at least one
// safe square and none of them is an escape (a safe square from which white,
// to move, does not win). Returns the number of entries that changed.
int blackPass(int base, const Bitboard* safe, const Bitboard* safeReach) {
    const Bitboard* wtm = kpkWhiteToMove + base;
    Bitboard* out = kpkBlackToMove + base;
    int changes = 0;
    for (int wk = 0; wk < squareCount; ++wk) {
        const Bitboard escapes = safe[base + wk] & ~wtm[wk];
        const Bitboard lost = safeReach[base + wk] & ~kingAttacks(escapes);
        changes += lost != out[wk];
        out[wk] = lost;
    }
    return changes;
}

}  // namespace

int kpkGenerate() {
    Bitboard blackKingSafe[workingTableSize];
    Bitboard safeReach[workingTableSize];  // squares from which a safe square is one step away
    setUpSafeSquares(blackKingSafe);
    for (int j = firstPawnIndex; j < endPawnIndex; ++j)
        safeReach[j] = kingAttacks(blackKingSafe[j]);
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
                const int n = blackPass(baseOf(rank, file), blackKingSafe, safeReach);
                changed[b] = n != 0;
                changes += n;
            }

        if (kpkLastGeneration.passes < kpkMaxPasses)
            kpkLastGeneration.changes[kpkLastGeneration.passes] = changes;
        ++kpkLastGeneration.passes;
    } while (changes != 0);

    std::memcpy(kpkTable, kpkWhiteToMove + firstPawnIndex, sideEntries * sizeof(Bitboard));
    std::memcpy(kpkTable + sideEntries, kpkBlackToMove + firstPawnIndex,
                sideEntries * sizeof(Bitboard));
    kpkGenerated = true;
    return kpkTableBytes;
}

void kpkEnsureGenerated() {
    if (!kpkGenerated)
        kpkGenerate();
}
