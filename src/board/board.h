#pragma once

// Squares, square sets, king geometry and the layout of the KPK tables.
//
// A square is rank * 8 + file, both counted from 0: a1 = 0, b1 = 1, h1 = 7,
// a2 = 8, h8 = 63. A Bitboard holds one bit per square, bit n for square n,
// so the first rank is its least significant byte and the a-file the lowest
// bit of each byte.

#include <array>
#include <cassert>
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

// The king's reach from every single square.
inline constexpr std::array<Bitboard, squareCount> kingReach = [] {
    std::array<Bitboard, squareCount> reach{};
    for (Square s = 0; s < squareCount; ++s)
        reach[s] = kingAttacks(bit(s));
    return reach;
}();

// The eight king steps, in the order the generator walks them.
inline constexpr std::array<int, 8> kingSteps = {7, 8, 9, -1, 1, -9, -8, -7};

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

}  // namespace kpk
