// Retrograde generation of the depth tables.
//
// Every entry is a set of lone-king squares: one entry per strong king and
// piece square (pawnless endings) or pawn and strong king square (the pawn
// ending). Ply by ply, for n = 0, 1, 2, ...:
//   - n even, the lone king to move: lost within n plies where the king is in
//     check or can move, and every square it can step to is a win within
//     n - 1 for the strong side. The king's moves stay in the same entry, so
//     this is kingAttacks over the set of escapes. Taking an unprotected piece
//     leads to the bare kings and is always an escape.
//   - n odd, the strong side to move: won within n where some move reaches a
//     loss within n - 1: an OR over the entries the moves lead to, a slider's
//     move masked by the squares it passes.
// A position entering a set at ply n has depth n. The pawnless endings run in
// step with the pawn ending, so a promotion at ply n reads the pawnless
// losses within n - 1. An entry whose inputs did not change in the previous
// pass is skipped: it would compute what it already holds.

#include <bit>
#include <cstring>

// Builds may set KPK_DTM_MASKED_STORES to 0 to keep the portable form only.
#if !defined(KPK_DTM_MASKED_STORES)
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KPK_DTM_MASKED_STORES 1
#else
#define KPK_DTM_MASKED_STORES 0
#endif
#endif
#if KPK_DTM_MASKED_STORES
#include <immintrin.h>
#endif

// The hot passes are compiled for wider vectors too, and the processor picks
// the widest it has when the program starts (GNU indirect functions). g++
// names the widest by its architecture level, clang by its features.
// Sanitizer builds keep one version: their runtime is not ready when the
// choice is made.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KPK_DTM_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KPK_DTM_SANITIZED 1
#endif
#if !defined(KPK_DTM_CLONES)
#if defined(KPK_DTM_SANITIZED) || !defined(__x86_64__) || !defined(__ELF__)
#define KPK_DTM_CLONES
#elif defined(__clang__)
#define KPK_DTM_CLONES __attribute__((target_clones("default", "avx2", "avx512bw")))
#elif defined(__GNUC__)
#define KPK_DTM_CLONES __attribute__((target_clones("default", "avx2", "arch=x86-64-v4")))
#else
#define KPK_DTM_CLONES
#endif
#endif

#include "dtm/geometry.h"
#include "dtm/internal.h"

namespace kpk::dtm {

namespace {

constexpr Bitboard allSquares = ~Bitboard{0};
constexpr int longestPlies = 254;

// Recording a pass's new positions, a row of 64 entries at a time: value goes
// into the byte of every square of added[i], entry i. Processors with 512-bit
// byte masks store an entry in one instruction; the portable form visits the
// squares one by one. The choice is made once per build.

void recordRowBySquare(std::uint8_t* bytes, const Bitboard* added, std::uint8_t value) {
    for (int i = 0; i < squareCount; ++i)
        for (Bitboard b = added[i]; b != 0; b &= b - 1)
            bytes[i * entryBytes + std::countr_zero(b)] = value;
}

#if KPK_DTM_MASKED_STORES
[[gnu::target("avx512f,avx512bw")]] void recordRowMasked(std::uint8_t* bytes, const Bitboard* added,
                                                         std::uint8_t value) {
    const __m512i v = _mm512_set1_epi8(static_cast<char>(value));
    for (int i = 0; i < squareCount; ++i)
        _mm512_mask_storeu_epi8(bytes + i * entryBytes, added[i], v);
}

// The processor's features are read by a constructor of the compiler's
// runtime; a program's own constructor may build the tables before it runs.
bool hasMaskedStores() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
}
#else
void recordRowMasked(std::uint8_t* bytes, const Bitboard* added, std::uint8_t value) {
    recordRowBySquare(bytes, added, value);
}

bool hasMaskedStores() { return false; }
#endif

using RecordRow = void (*)(std::uint8_t*, const Bitboard*, std::uint8_t);
RecordRow recordRow = recordRowBySquare;
Bitboard addedScratch[squareCount];  // one row's new positions

// The lone king's pass over a row: lost where a move or check is possible
// (candidates) and no safe square escapes the strong side's wins. Records the
// new losses; returns whether there were any.
KPK_DTM_CLONES bool lonePass(const Bitboard* won, const Bitboard* safe, const Bitboard* candidates,
                             Bitboard* lost, std::uint8_t* bytes, std::uint8_t value) {
    Bitboard any = 0;
    for (int i = 0; i < squareCount; ++i) {
        const Bitboard escapes = safe[i] & ~won[i];
        const Bitboard now = candidates[i] & ~kingAttacks(escapes);
        addedScratch[i] = now & ~lost[i];
        lost[i] = now;
        any |= addedScratch[i];
    }
    if (any != 0)
        recordRow(bytes, addedScratch, value);
    return any != 0;
}

// Folds acc (wins found by the moves) into a row of the strong side's
// entries, within the legal placements. Records the new wins; returns whether
// there were any.
KPK_DTM_CLONES bool mergeWins(const Bitboard* acc, const Bitboard* legal, Bitboard* won,
                              std::uint8_t* bytes, std::uint8_t value) {
    Bitboard any = 0;
    for (int i = 0; i < squareCount; ++i) {
        const Bitboard now = (won[i] | acc[i]) & legal[i];
        addedScratch[i] = now & ~won[i];
        won[i] = now;
        any |= addedScratch[i];
    }
    if (any != 0)
        recordRow(bytes, addedScratch, value);
    return any != 0;
}

// ---------------------------------------------------------------------------
// Pawnless endings. Rows 0 to 9 are the strong king on the triangle squares;
// rows 10 to 21 the squares next to the triangle outside it, whose lost
// entries are copies of a triangle row seen through a symmetry. A row holds
// one entry per piece square.

struct KingRows {
    std::array<Square, squareCount> squareOfRow{};
    std::array<int, squareCount> rowOfSquare{};
    std::array<std::array<int, 8>, triangleSize> neighbours{};
    std::array<int, triangleSize> neighbourCount{};
    std::array<unsigned, triangleSize> inputs{};  // triangle rows a strong pass reads
    int count = triangleSize;
};

inline constexpr KingRows kingRows = [] {
    KingRows rows;
    rows.rowOfSquare.fill(-1);
    for (int t = 0; t < triangleSize; ++t) {
        rows.squareOfRow[t] = triangleSquares[t];
        rows.rowOfSquare[triangleSquares[t]] = t;
    }
    for (int t = 0; t < triangleSize; ++t) {
        rows.inputs[t] = 1u << t;
        for (Square s = 0; s < squareCount; ++s) {
            if (!areAdjacent(triangleSquares[t], s))
                continue;
            if (rows.rowOfSquare[s] < 0) {
                rows.squareOfRow[rows.count] = s;
                rows.rowOfSquare[s] = rows.count++;
            }
            rows.neighbours[t][rows.neighbourCount[t]++] = rows.rowOfSquare[s];
            rows.inputs[t] |= 1u << triangleIndex[s];
        }
    }
    return rows;
}();

inline constexpr int kingRowCount = 22;
static_assert(kingRows.count == kingRowCount);

struct PawnlessWork {
    Bitboard won[triangleSize][squareCount];
    Bitboard lost[kingRowCount][squareCount];
    Bitboard safe[triangleSize][squareCount];        // where the lone king may stand or step
    Bitboard candidates[triangleSize][squareCount];  // lone king in check or able to move
    Bitboard legalWon[triangleSize][squareCount];    // legal with the strong side to move
    unsigned wonChanged;   // triangle rows whose wins changed in the last pass
    unsigned lostChanged;  // triangle rows whose losses changed in the last pass
};

PawnlessWork pawnless[pawnlessKinds];
Bitboard moveScratch[squareCount];  // wins found by the moves of one row
Bitboard lineScratch[squareCount];  // wins found along one line

constexpr Bitboard pieceAttacks(Piece piece, Square s, Square blocker) {
    switch (piece) {
        case Piece::knight: return knightReach[s];
        case Piece::bishop: return lineAttacks(s, bit(blocker), bishopFirstStep, stepsPerLinePiece);
        case Piece::rook: return lineAttacks(s, bit(blocker), rookFirstStep, stepsPerLinePiece);
        default: return lineAttacks(s, bit(blocker), rookFirstStep, 2 * stepsPerLinePiece);
    }
}

// The entry of one placement of strong king, piece (or pawn, whose checks are
// given) and the squares it checks.
struct EntrySetUp {
    Bitboard safe, candidates, legalWon;
};

constexpr EntrySetUp setUpEntry(Square king, Square piece, Bitboard checks) {
    if (king == piece)
        return {0, 0, 0};
    const Bitboard near = kingReach[king] | bit(king);
    const Bitboard legal = ~(near | bit(piece));
    const Bitboard safe = ~(near | checks);  // keeps the piece's square if unprotected
    return {safe, legal & (kingAttacks(safe) | checks), legal & ~checks};
}

void setUpPawnless(int kind) {
    PawnlessWork& w = pawnless[kind];
    std::memset(w.won, 0, sizeof w.won);
    std::memset(w.lost, 0, sizeof w.lost);
    for (int t = 0; t < triangleSize; ++t) {
        const Square king = triangleSquares[t];
        for (Square s = 0; s < squareCount; ++s) {
            const EntrySetUp e = setUpEntry(king, s, pieceAttacks(pawnlessPiece(kind), s, king));
            w.safe[t][s] = e.safe;
            w.candidates[t][s] = e.candidates;
            w.legalWon[t][s] = e.legalWon;
        }
    }
    w.wonChanged = (1u << triangleSize) - 1;  // the first lone pass reads empty wins
    w.lostChanged = 0;
}

inline constexpr std::array<Bitboard, squareCount> allButSquare = [] {
    std::array<Bitboard, squareCount> m{};
    for (Square s = 0; s < squareCount; ++s)
        m[s] = ~bit(s);
    return m;
}();

// Adds to acc[s] the losses reached by the piece on s taking the step (files,
// ranks), repeated along its line if it slides, up to the strong king, for
// the lone-king squares it does not pass. lost[n]: losses with the piece on n.
//
// reach[s] = lost[s + d] | (reach[s + d] minus the square s + d), empty at the
// edge and from the strong king's square on. Ranks are visited so that s + d
// comes first; within a rank the squares of a vertical or diagonal step do not
// depend on each other, those of a step along the rank are visited in order.
template <int files, int ranks, bool slides>
[[gnu::always_inline]] inline void addMoves(const Bitboard* lost, Square king, Bitboard* acc) {
    constexpr int d = ranks * fileCount + files;
    constexpr int fileBegin = files < 0 ? -files : 0;  // files from which the step stays on the board
    constexpr int fileEnd = files > 0 ? fileCount - files : fileCount;
    constexpr int rankBegin = ranks < 0 ? -ranks : 0;
    constexpr int rankEnd = ranks > 0 ? rankCount - ranks : rankCount;
    Bitboard* reach = lineScratch;
    for (int k = 0; k < rankCount; ++k) {
        const int rank = ranks > 0 ? rankCount - 1 - k : k;
        Bitboard* row = reach + rank * fileCount;
        if (rank < rankBegin || rank >= rankEnd) {
            for (int f = 0; f < fileCount; ++f)
                row[f] = 0;
            continue;
        }
        for (int f = 0; f < fileBegin; ++f)
            row[f] = 0;
        for (int f = fileEnd; f < fileCount; ++f)
            row[f] = 0;
        for (int i = fileBegin; i < fileEnd; ++i) {
            const int f = files > 0 && ranks == 0 ? fileEnd - 1 - (i - fileBegin) : i;
            const Square s = rank * fileCount + f;
            const Square n = s + d;
            Bitboard r = lost[n];
            if constexpr (slides)
                r = s == king ? 0 : r | (reach[n] & allButSquare[n]);
            row[f] = r;
            acc[s] |= r;
        }
    }
}

// Adds to acc the losses reached by the piece's moves from each square.
[[gnu::always_inline]] inline void addPieceMoves(Piece piece, const Bitboard* lost, Square king,
                                                 Bitboard* acc) {
    if (piece == Piece::knight) {
        addMoves<1, 2, false>(lost, king, acc);
        addMoves<2, 1, false>(lost, king, acc);
        addMoves<2, -1, false>(lost, king, acc);
        addMoves<1, -2, false>(lost, king, acc);
        addMoves<-1, -2, false>(lost, king, acc);
        addMoves<-2, -1, false>(lost, king, acc);
        addMoves<-2, 1, false>(lost, king, acc);
        addMoves<-1, 2, false>(lost, king, acc);
        return;
    }
    if (piece != Piece::bishop) {
        addMoves<1, 0, true>(lost, king, acc);
        addMoves<-1, 0, true>(lost, king, acc);
        addMoves<0, 1, true>(lost, king, acc);
        addMoves<0, -1, true>(lost, king, acc);
    }
    if (piece != Piece::rook) {
        addMoves<1, 1, true>(lost, king, acc);
        addMoves<1, -1, true>(lost, king, acc);
        addMoves<-1, 1, true>(lost, king, acc);
        addMoves<-1, -1, true>(lost, king, acc);
    }
}

KPK_DTM_CLONES void strongPawnlessRow(int kind, int t, std::uint8_t value) {
    PawnlessWork& w = pawnless[kind];
    Bitboard* acc = moveScratch;
    std::memset(acc, 0, sizeof moveScratch);

    // King steps: the lost entries of the row the king steps to.
    for (int k = 0; k < kingRows.neighbourCount[t]; ++k) {
        const Bitboard* next = w.lost[kingRows.neighbours[t][k]];
        for (int s = 0; s < squareCount; ++s)
            acc[s] |= next[s];
    }

    addPieceMoves(pawnlessPiece(kind), w.lost[t], triangleSquares[t], acc);

    std::uint8_t* bytes = depthBytes + pawnlessTableOffset(kind) + t * squareCount * entryBytes;
    if (mergeWins(acc, w.legalWon[t], w.won[t], bytes, value))
        w.wonChanged |= 1u << t;
}

// A row outside the triangle from its source row, seen through the symmetry
// with the given number.
template <int number>
void copyThroughSymmetry(const Bitboard* source, Bitboard* out) {
    constexpr Symmetry m = symmetryOfNumber(number);
    for (Square s = 0; s < squareCount; ++s)
        out[s] = undoSymmetryOf<number>(source[applySymmetry(m, s)]);
}

// The lost entries of the rows outside the triangle whose source changed.
KPK_DTM_CLONES void refreshOutsideRows(PawnlessWork& w) {
    for (int r = triangleSize; r < kingRowCount; ++r) {
        const Square square = kingRows.squareOfRow[r];
        const int source = triangleIndex[square];
        if ((w.lostChanged & (1u << source)) == 0)
            continue;
        const Bitboard* from = w.lost[source];
        Bitboard* to = w.lost[r];
        switch (numberOf(canonicalSymmetry(square))) {
            case 1: copyThroughSymmetry<1>(from, to); break;
            case 2: copyThroughSymmetry<2>(from, to); break;
            case 3: copyThroughSymmetry<3>(from, to); break;
            case 4: copyThroughSymmetry<4>(from, to); break;
            case 5: copyThroughSymmetry<5>(from, to); break;
            case 6: copyThroughSymmetry<6>(from, to); break;
            case 7: copyThroughSymmetry<7>(from, to); break;
            default: copyThroughSymmetry<0>(from, to); break;
        }
    }
}

void lonePawnless(int kind, std::uint8_t value) {
    PawnlessWork& w = pawnless[kind];
    for (int t = 0; t < triangleSize; ++t) {
        if ((w.wonChanged & (1u << t)) == 0)
            continue;
        std::uint8_t* bytes = depthBytes + pawnlessTableOffset(kind) + pawnlessSideBytes +
                              t * squareCount * entryBytes;
        if (lonePass(w.won[t], w.safe[t], w.candidates[t], w.lost[t], bytes, value))
            w.lostChanged |= 1u << t;
    }
    w.wonChanged = 0;
    refreshOutsideRows(w);
}

void strongPawnless(int kind, std::uint8_t value) {
    PawnlessWork& w = pawnless[kind];
    for (int t = 0; t < triangleSize; ++t)
        if ((w.lostChanged & kingRows.inputs[t]) != 0)
            strongPawnlessRow(kind, t, value);
}

// ---------------------------------------------------------------------------
// The pawn ending. A row holds the entries of one pawn square, one per strong
// king square. The lost rows are padded with empty entries so that a king step
// off the board reads an empty set.

inline constexpr int rowPadding = 16;
inline constexpr int paddedRow = squareCount + rowPadding;
inline constexpr int promotionFiles = pawnFileCount;

struct PawnWork {
    Bitboard won[pawnBoards][squareCount];
    Bitboard lostRows[rowPadding + pawnBoards * paddedRow];
    Bitboard safe[pawnBoards][squareCount];
    Bitboard candidates[pawnBoards][squareCount];
    Bitboard legalWon[pawnBoards][squareCount];
    // Lone-king squares where promoting on the file's eighth-rank square
    // reaches a loss, for each strong king square: per piece and together.
    Bitboard promotionBy[pawnlessKinds][promotionFiles][squareCount];
    Bitboard promotion[promotionFiles][squareCount];
    unsigned wonChanged;
    unsigned lostChanged;
    unsigned promotionChanged;
};

PawnWork pawn;
const Bitboard noEntries[squareCount] = {};

Bitboard* lostRow(int board) { return pawn.lostRows + rowPadding + board * paddedRow; }

// All ones where the king's steps towards the a-file (h-file) stay on the board.
inline constexpr std::array<Bitboard, squareCount> westOpen = [] {
    std::array<Bitboard, squareCount> m{};
    for (Square s = 0; s < squareCount; ++s)
        m[s] = fileOf(s) != fileA ? allSquares : 0;
    return m;
}();
inline constexpr std::array<Bitboard, squareCount> eastOpen = [] {
    std::array<Bitboard, squareCount> m{};
    for (Square s = 0; s < squareCount; ++s)
        m[s] = fileOf(s) != fileH ? allSquares : 0;
    return m;
}();

void setUpPawn() {
    std::memset(pawn.won, 0, sizeof pawn.won);
    std::memset(pawn.lostRows, 0, sizeof pawn.lostRows);
    std::memset(pawn.promotionBy, 0, sizeof pawn.promotionBy);
    std::memset(pawn.promotion, 0, sizeof pawn.promotion);
    for (int b = 0; b < pawnBoards; ++b) {
        const Square p = pawnOfBoard(b);
        for (Square king = 0; king < squareCount; ++king) {
            const EntrySetUp e = setUpEntry(king, p, pawnAttacks(p));
            pawn.safe[b][king] = e.safe;
            pawn.candidates[b][king] = e.candidates;
            pawn.legalWon[b][king] = e.legalWon;
        }
    }
    pawn.wonChanged = (1u << pawnBoards) - 1;
    pawn.lostChanged = 0;
    pawn.promotionChanged = 0;
}

// The promotions' losses, from the pawnless rows that changed in the last pass.
KPK_DTM_CLONES void updatePromotions() {
    unsigned changedFiles = 0;
    for (Square king = 0; king < squareCount; ++king) {
        const Symmetry m = canonicalSymmetry(king);
        const int t = triangleIndex[king];
        bool any = false;
        for (int kind = 0; kind < pawnlessKinds; ++kind) {
            if ((pawnless[kind].lostChanged & (1u << t)) == 0)
                continue;
            any = true;
            for (int f = 0; f < promotionFiles; ++f) {
                const Square q = makeSquare(f, rank8);
                pawn.promotionBy[kind][f][king] =
                    undoSymmetryOf(m, pawnless[kind].lost[t][applySymmetry(m, q)]);
            }
        }
        if (!any)
            continue;
        for (int f = 0; f < promotionFiles; ++f) {
            Bitboard all = 0;
            for (int kind = 0; kind < pawnlessKinds; ++kind)
                all |= pawn.promotionBy[kind][f][king];
            if (all != pawn.promotion[f][king])
                changedFiles |= 1u << f;
            pawn.promotion[f][king] = all;
        }
    }
    pawn.promotionChanged = changedFiles;
}

KPK_DTM_CLONES void strongPawnRow(int b, std::uint8_t value) {
    const Square p = pawnOfBoard(b);
    const int rank = rankOf(p);
    const Bitboard* t = lostRow(b);
    const Bitboard* push = rank < rank7 ? lostRow(b + pawnFileCount) : noEntries;
    const Bitboard* doublePush = rank == rank2 ? lostRow(b + 2 * pawnFileCount) : noEntries;
    const Bitboard* promote = rank == rank7 ? pawn.promotion[fileOf(p)] : noEntries;
    const Square passed = p + north;  // the square a double push crosses

    Bitboard* acc = moveScratch;
    for (Square k = 0; k < squareCount; ++k) {
        Bitboard reach = t[k + 8] | t[k - 8];
        reach |= westOpen[k] & (t[k + 7] | t[k - 1] | t[k - 9]);
        reach |= eastOpen[k] & (t[k + 9] | t[k + 1] | t[k - 7]);
        // A pawn move is open unless the strong king stands in front (the
        // entry of a king on the pawn's square is empty).
        reach |= push[k] | promote[k];
        reach |= k != passed ? doublePush[k] & allButSquare[passed] : 0;
        acc[k] = reach;
    }
    std::uint8_t* bytes = depthBytes + pawnTableOffset + b * squareCount * entryBytes;
    if (mergeWins(acc, pawn.legalWon[b], pawn.won[b], bytes, value))
        pawn.wonChanged |= 1u << b;
}

void strongPawn(std::uint8_t value) {
    for (int b = 0; b < pawnBoards; ++b) {
        const int rank = rankOf(pawnOfBoard(b));
        unsigned inputs = 1u << b;
        if (rank < rank7)
            inputs |= 1u << (b + pawnFileCount);
        if (rank == rank2)
            inputs |= 1u << (b + 2 * pawnFileCount);
        const bool promotes = rank == rank7 && (pawn.promotionChanged & (1u << (b % pawnFileCount))) != 0;
        if ((pawn.lostChanged & inputs) != 0 || promotes)
            strongPawnRow(b, value);
    }
}

void lonePawn(std::uint8_t value) {
    for (int b = 0; b < pawnBoards; ++b) {
        if ((pawn.wonChanged & (1u << b)) == 0)
            continue;
        std::uint8_t* bytes = depthBytes + pawnTableOffset + pawnSideBytes + b * squareCount * entryBytes;
        if (lonePass(pawn.won[b], pawn.safe[b], pawn.candidates[b], lostRow(b), bytes, value))
            pawn.lostChanged |= 1u << b;
    }
    pawn.wonChanged = 0;
}

// One ply of every ending; returns whether anything changed.
bool pass(int ply) {
    const std::uint8_t value = depthByte(ply);
    bool changed = false;
    if (ply % 2 == 0) {
        for (int kind = 0; kind < pawnlessKinds; ++kind) {
            pawnless[kind].lostChanged = 0;
            lonePawnless(kind, value);
            changed |= pawnless[kind].lostChanged != 0;
        }
        pawn.lostChanged = 0;
        lonePawn(value);
        changed |= pawn.lostChanged != 0;
    } else {
        updatePromotions();
        for (int kind = 0; kind < pawnlessKinds; ++kind) {
            strongPawnless(kind, value);
            changed |= pawnless[kind].wonChanged != 0;
        }
        strongPawn(value);
        changed |= pawn.wonChanged != 0;
    }
    return changed;
}

}  // namespace

void buildDepthTables() {
    recordRow = hasMaskedStores() ? recordRowMasked : recordRowBySquare;
    for (int kind = 0; kind < pawnlessKinds; ++kind)
        setUpPawnless(kind);
    setUpPawn();
    // The longest mate of these endings is 56 plies; a byte holds up to 254.
    for (int ply = 0; ply <= longestPlies && pass(ply); ++ply) {
    }
}

}  // namespace kpk::dtm
