#pragma once

// Squares, square sets, king geometry and the layout of the KPK tables.
//
// A square is rank * 8 + file, both counted from 0: a1 = 0, b1 = 1, h1 = 7,
// a2 = 8, h8 = 63. A Bitboard holds one bit per square, bit n for square n,
// so the first rank is its least significant byte and the a-file the lowest
// bit of each byte.

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>

namespace kpk {

using Square = int;
using Bitboard = std::uint64_t;
using Side = int;

inline constexpr Side white = 0;
inline constexpr Side black = 1;

inline constexpr int fileCount = 8;
inline constexpr int rankCount = 8;
inline constexpr int squareCount = 64;
inline constexpr int squareMask = squareCount - 1;  // keeps the low six bits: a square

inline constexpr int fileA = 0;
inline constexpr int fileD = 3;
inline constexpr int fileH = 7;
inline constexpr int rank2 = 1;
inline constexpr int rank7 = 6;
inline constexpr int rank8 = 7;

// Offsets of one step on the board.
inline constexpr int north = 8;
inline constexpr int northWest = 7;  // towards the a-file
inline constexpr int northEast = 9;  // towards the h-file

constexpr bool isSquare(Square s) { return s >= 0 && s < squareCount; }

constexpr int rankOf(Square s) {
    assert(isSquare(s));
    return s >> 3;
}

constexpr int fileOf(Square s) {
    assert(isSquare(s));
    return s & 7;
}

constexpr Square makeSquare(int file, int rank) { return rank * fileCount + file; }

constexpr Bitboard bit(Square s) {
    assert(isSquare(s));
    return Bitboard{1} << s;
}

inline constexpr Bitboard fileABits = 0x0101010101010101;
inline constexpr Bitboard notFileA = ~fileABits;
inline constexpr Bitboard notFileH = ~(fileABits << fileH);

// The squares one king step away from some member of b. A square of b is in
// the result only if another member of b is next to it. The steps along the
// rank come first; that row, with b, then moves one rank up and one down,
// which gives the vertical and diagonal steps. The same set as the eight
// masked shifts (b << 8) | (b >> 8) | ((b << 1) & notFileA) | ((b << 9) &
// notFileA) | ((b >> 7) & notFileA) | ((b >> 1) & notFileH) | ((b >> 9) &
// notFileH) | ((b << 7) & notFileH), in fewer operations.
constexpr Bitboard kingAttacks(Bitboard b) {
    const Bitboard sideways = ((b << 1) & notFileA) | ((b >> 1) & notFileH);
    const Bitboard row = b | sideways;
    return sideways | (row << 8) | (row >> 8);
}

// The squares a white pawn on s attacks: diagonally forward, one towards the
// a-file and one towards the h-file.
constexpr Bitboard pawnAttacks(Square s) {
    const Bitboard b = bit(s);
    return ((b << northWest) & notFileH) | ((b << northEast) & notFileA);
}

// The squares a black pawn on s attacks: diagonally down the board.
constexpr Bitboard blackPawnAttacks(Square s) {
    const Bitboard b = bit(s);
    return ((b >> northEast) & notFileH) | ((b >> northWest) & notFileA);
}

// The king's reach from every single square.
inline constexpr std::array<Bitboard, squareCount> kingReach = [] {
    std::array<Bitboard, squareCount> reach{};
    for (std::size_t s = 0; s < reach.size(); ++s)
        reach[s] = kingAttacks(bit(static_cast<Square>(s)));
    return reach;
}();

// The eight king steps, in the order the generator walks them.
inline constexpr std::array<int, 8> kingSteps = {7, 8, 9, -1, 1, -9, -8, -7};

// The square of the lowest member of a non-empty set.
constexpr Square lowestSquare(Bitboard b) { return __builtin_ctzll(b); }

// ---------------------------------------------------------------------------
// The other pieces' moves, as steps of (files, ranks). Rooks, bishops and
// queens repeat a step along a line; knights take one.

struct Step {
    int files;
    int ranks;
};

// Line steps: the rook's first, then the bishop's; a queen has all eight.
inline constexpr std::array<Step, 8> lineSteps = {
    {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {1, -1}, {-1, 1}, {-1, -1}}};
inline constexpr int rookFirstStep = 0;
inline constexpr int bishopFirstStep = 4;
inline constexpr int stepsPerLinePiece = 4;

inline constexpr std::array<Step, 8> knightSteps = {
    {{1, 2}, {2, 1}, {2, -1}, {1, -2}, {-1, -2}, {-2, -1}, {-2, 1}, {-1, 2}}};

constexpr bool stepStaysOnBoard(Square s, Step d) {
    const int file = fileOf(s) + d.files;
    const int rank = rankOf(s) + d.ranks;
    return file >= 0 && file < fileCount && rank >= 0 && rank < rankCount;
}

constexpr int offsetOf(Step d) { return d.ranks * fileCount + d.files; }

// The squares from s along each line step, s itself not included.
inline constexpr auto lineFrom = [] {
    std::array<std::array<Bitboard, squareCount>, lineSteps.size()> lines{};
    for (std::size_t d = 0; d < lineSteps.size(); ++d)
        for (Square s = 0; s < squareCount; ++s)
            for (Square t = s; stepStaysOnBoard(t, lineSteps[d]); t += offsetOf(lineSteps[d]))
                lines[d][static_cast<std::size_t>(s)] |= bit(t + offsetOf(lineSteps[d]));
    return lines;
}();

// A knight's reach from every single square.
inline constexpr std::array<Bitboard, squareCount> knightReach = [] {
    std::array<Bitboard, squareCount> reach{};
    for (Square s = 0; s < squareCount; ++s)
        for (const Step d : knightSteps)
            if (stepStaysOnBoard(s, d))
                reach[static_cast<std::size_t>(s)] |= bit(s + offsetOf(d));
    return reach;
}();

// The square of the highest member of a non-empty set.
constexpr Square highestSquare(Bitboard b) { return squareCount - 1 - __builtin_clzll(b); }

// The squares a line piece on s attacks along the line steps first to
// first + count - 1: each line runs up to and including its nearest square
// of occupied, the lowest on a line of rising squares and the highest on a
// falling one. A line that meets none stops at the corner put in its place
// (h8 rising, a1 falling), beyond which no line goes on: no branch on the
// board, which the processor could not foresee.
constexpr Bitboard lineAttacks(Square s, Bitboard occupied, int first, int count) {
    Bitboard attacks = 0;
    for (int d = first; d < first + count; ++d) {
        const auto& from = lineFrom[static_cast<std::size_t>(d)];
        const Bitboard line = from[static_cast<std::size_t>(s)];
        const Bitboard stops = line & occupied;
        const Square nearest = offsetOf(lineSteps[static_cast<std::size_t>(d)]) > 0
                                   ? lowestSquare(stops | bit(squareCount - 1))
                                   : highestSquare(stops | bit(0));
        attacks |= line & ~from[static_cast<std::size_t>(nearest)];
    }
    return attacks;
}

// How two squares are aligned: on one rank or file (a rook's line), on one
// diagonal (a bishop's), or not at all; and the squares strictly between
// them on that line.
enum class Line : std::uint8_t { none, rook, bishop };

struct Alignment {
    std::array<std::array<Bitboard, squareCount>, squareCount> between{};
    std::array<std::array<Line, squareCount>, squareCount> line{};
};

inline constexpr Alignment alignment = [] {
    Alignment a;
    for (Square s = 0; s < squareCount; ++s)
        for (std::size_t d = 0; d < lineSteps.size(); ++d) {
            Bitboard passed = 0;
            for (Square t = s; stepStaysOnBoard(t, lineSteps[d]);) {
                t += offsetOf(lineSteps[d]);
                a.between[static_cast<std::size_t>(s)][static_cast<std::size_t>(t)] = passed;
                a.line[static_cast<std::size_t>(s)][static_cast<std::size_t>(t)] =
                    static_cast<int>(d) < bishopFirstStep ? Line::rook : Line::bishop;
                passed |= bit(t);
            }
        }
    return a;
}();

constexpr Bitboard betweenSquares(Square a, Square b) {
    return alignment.between[static_cast<std::size_t>(a)][static_cast<std::size_t>(b)];
}
constexpr Line lineOf(Square a, Square b) {
    return alignment.line[static_cast<std::size_t>(a)][static_cast<std::size_t>(b)];
}

// The squares after a up to and including b, on their line (b alone where
// they are not aligned): those a line piece passes on its move from a to b.
inline constexpr auto paths = [] {
    std::array<std::array<Bitboard, squareCount>, squareCount> path{};
    for (Square a = 0; a < squareCount; ++a)
        for (Square b = 0; b < squareCount; ++b)
            path[static_cast<std::size_t>(a)][static_cast<std::size_t>(b)] =
                alignment.between[static_cast<std::size_t>(a)][static_cast<std::size_t>(b)] | bit(b);
    return path;
}();

constexpr Bitboard pathTo(Square a, Square b) {
    return paths[static_cast<std::size_t>(a)][static_cast<std::size_t>(b)];
}

// The squares beyond b on the line from a through b (none where a and b are
// not aligned): those a man on b hides from a line piece on a.
inline constexpr auto shadows = [] {
    std::array<std::array<Bitboard, squareCount>, squareCount> beyond{};
    for (Square s = 0; s < squareCount; ++s)
        for (std::size_t d = 0; d < lineSteps.size(); ++d)
            for (Square t = s; stepStaysOnBoard(t, lineSteps[d]);) {
                t += offsetOf(lineSteps[d]);
                beyond[static_cast<std::size_t>(s)][static_cast<std::size_t>(t)] =
                    lineFrom[d][static_cast<std::size_t>(t)];
            }
    return beyond;
}();

constexpr Bitboard shadowOf(Square a, Square b) {
    return shadows[static_cast<std::size_t>(a)][static_cast<std::size_t>(b)];
}

// The OR of the file and rank distances: 1 exactly when the squares are a
// king step apart, 0 or 1 when they are at most one step apart. Only the low
// bits of each coordinate are used, so a square that has left the board
// (below 0 or above 63, or wrapped across an edge) lands 6 or 7 files or
// ranks away and is never next to anything.
constexpr int stepDistanceBits(Square a, Square b) {
    const int files = (a & 7) - (b & 7);
    const int ranks = ((a >> 3) & 7) - ((b >> 3) & 7);
    return (files < 0 ? -files : files) | (ranks < 0 ? -ranks : ranks);
}

constexpr bool areAdjacent(Square a, Square b) { return stepDistanceBits(a, b) == 1; }
constexpr bool withinOneStep(Square a, Square b) { return stepDistanceBits(a, b) < 2; }

// Mirror image across the line between the d- and e-files.
constexpr Square mirrorFile(Square s) { return s ^ fileH; }

// What to XOR onto every square of a position to bring its pawn to the files
// a to d: 7 (the mirror) for a pawn on e to h, 0 otherwise. The third bit of a
// file is set exactly for e to h, so no comparison is needed.
constexpr int wingMirror(Square pawn) { return ((pawn >> 2) & 1) * fileH; }

// What to XOR onto every square to see the board from the other side: a black
// pawn's position becomes the same position with a white pawn.
inline constexpr int colourFlip = (rankCount - 1) * fileCount;  // 56

inline constexpr Bitboard backRanks = 0xff000000000000ff;  // the first and eighth ranks

// The squares a black king may not stand on because of the white king: its
// square and the squares next to it.
inline constexpr std::array<Bitboard, squareCount> whiteKingZone = [] {
    std::array<Bitboard, squareCount> zone{};
    for (std::size_t s = 0; s < zone.size(); ++s)
        zone[s] = kingReach[s] | bit(static_cast<Square>(s));
    return zone;
}();

// The squares a black king may not stand on because of a white pawn, for
// each side to move (side * 64 + pawn square): the pawn's square, and with
// white to move the squares it attacks. No square at all for a pawn on the
// first or eighth rank, where it cannot stand.
inline constexpr std::array<Bitboard, 2 * squareCount> pawnZone = [] {
    std::array<Bitboard, 2 * squareCount> zone{};
    for (Side side : {white, black})
        for (Square p = 0; p < squareCount; ++p)
            zone[static_cast<std::size_t>(side * squareCount + p)] =
                (bit(p) & backRanks) != 0 ? ~Bitboard{0}
                : side == white           ? bit(p) | pawnAttacks(p)
                                          : bit(p);
    return zone;
}();

// Whether a placement of white king, white pawn and black king (squares on
// the board) can stand on the board with side to move: three distinct
// squares, the pawn on the second to seventh rank, the kings apart, and the
// black king not in check with white to move (only the pawn can give check).
// Without branches: one bit of the squares barred to the black king and one
// comparison.
constexpr bool isLegalPlacement(Side side, Square whiteKing, Square pawn, Square blackKing) {
    assert((side == white || side == black) && isSquare(whiteKing) && isSquare(pawn) &&
           isSquare(blackKing));
    const Bitboard barred = whiteKingZone[static_cast<std::size_t>(whiteKing)] |
                            pawnZone[static_cast<std::size_t>(side * squareCount + pawn)];
    return (((barred >> blackKing) & 1) == 0) & (whiteKing != pawn);
}

// ifTrue when condition holds, ifFalse otherwise, computed without a branch.
constexpr int choose(bool condition, int ifTrue, int ifFalse) {
    return ifFalse ^ ((ifTrue ^ ifFalse) & -static_cast<int>(condition));
}

// The number of squares in b, by adding neighbouring bit counts in ever wider
// fields; no processor instruction or library call is needed.
constexpr int popCount(Bitboard b) {
    constexpr Bitboard pairs = 0x5555555555555555;
    constexpr Bitboard nibbles = 0x3333333333333333;
    constexpr Bitboard bytes = 0x0f0f0f0f0f0f0f0f;
    constexpr Bitboard byteSum = 0x0101010101010101;  // adds all bytes into the top one
    b -= (b >> 1) & pairs;
    b = (b & nibbles) + ((b >> 2) & nibbles);
    b = (b + (b >> 4)) & bytes;
    return static_cast<int>((b * byteSum) >> 56);
}

// ---------------------------------------------------------------------------
// Working tables: one entry per white king and pawn, indexed by kpkIndex, each
// a Bitboard over the black king's square. The pawn stands on files a to d.
//
//   index = pawn rank * 256 + pawn file * 64 + white king      (0 to 2047)
//           bits 8-10   bits 6-7          bits 0-5
//
// Rank 0 entries are never used; rank 7 entries of the black-to-move table
// hold the position just after promotion, with the queen on the pawn square.

inline constexpr int pawnFileCount = 4;  // files a to d; e to h are mirrored
inline constexpr int whiteKingShift = 0;
inline constexpr int whiteKingMask = 63;
inline constexpr int pawnFileShift = 6;
inline constexpr int pawnFileMask = 3;
inline constexpr int pawnRankShift = 8;
inline constexpr int pawnFileStride = 1 << pawnFileShift;  // 64
inline constexpr int pawnRankStride = 1 << pawnRankShift;  // 256
inline constexpr int workingTableSize = rankCount * pawnRankStride;  // 2048

// The entries of pawns on real pawn ranks (chess ranks 2 to 7).
inline constexpr int firstPawnIndex = rank2 * pawnRankStride;      // 256
inline constexpr int endPawnIndex = rank8 * pawnRankStride;        // 1792
inline constexpr int promotionIndex = rank8 * pawnRankStride;      // 1792

constexpr int kpkIndex(Square whiteKing, Square pawn) {
    assert(isSquare(whiteKing) && isSquare(pawn) && fileOf(pawn) < pawnFileCount);
    return (rankOf(pawn) << pawnRankShift) | (fileOf(pawn) << pawnFileShift) | whiteKing;
}

constexpr Square whiteKingOf(int index) { return (index >> whiteKingShift) & whiteKingMask; }
constexpr int pawnFileOf(int index) { return (index >> pawnFileShift) & pawnFileMask; }
constexpr int pawnRankOf(int index) { return index >> pawnRankShift; }
constexpr Square pawnOf(int index) { return makeSquare(pawnFileOf(index), pawnRankOf(index)); }

// ---------------------------------------------------------------------------
// Final table: the real pawn ranks of both working tables, white to move
// first, in working-table order.
//
//   entry = side * 1536 + (pawn rank - 1) * 256 + pawn file * 64 + white king

inline constexpr int sideEntries = endPawnIndex - firstPawnIndex;  // 1536
inline constexpr int kpkTableEntries = 2 * sideEntries;            // 3072
inline constexpr int kpkTableBytes = kpkTableEntries * static_cast<int>(sizeof(Bitboard));

constexpr int kpkTableEntry(Side side, Square whiteKing, Square pawn) {
    assert((side == white || side == black) && rankOf(pawn) >= rank2 && rankOf(pawn) <= rank7);
    return side * sideEntries + kpkIndex(whiteKing, pawn) - firstPawnIndex;
}

// The probes' view of a pawn square, any file: the wing mirror of the
// position, and the white-to-move entry of the mirrored pawn with the white
// king on a1, so that
//   kpkTableEntry(side, wk ^ mirror, pawn ^ mirror) = side * 1536 + first + (wk ^ mirror).
// A square of the first or eighth rank, where no pawn stands, has first 0: a
// lookup with any square stays inside the table.
struct PawnEntries {
    std::int16_t first;
    std::int16_t mirror;
};
inline constexpr std::array<PawnEntries, squareCount> pawnEntries = [] {
    std::array<PawnEntries, squareCount> table{};
    for (Square p = makeSquare(fileA, rank2); p < makeSquare(fileA, rank8); ++p) {
        const int mirror = wingMirror(p);
        table[static_cast<std::size_t>(p)] = {static_cast<std::int16_t>(kpkTableEntry(white, 0, p ^ mirror)),
                                              static_cast<std::int16_t>(mirror)};
    }
    return table;
}();

}  // namespace kpk
