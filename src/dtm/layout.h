#pragma once

// The layout of the depth tables and the lookup of one position's byte. Part
// of the interface only so that probeDepthToMate (dtm.h) can be inlined; use
// that.
//
// One byte a position: plies + 1, 0 a draw (and every placement that cannot
// occur). An odd byte is a loss for the side to move, an even one a win. The
// strong side (the one holding the piece) is stored as White; a position with
// a black piece is looked up with the board turned top to bottom and the
// colours swapped. Side 0 below is the strong side to move, side 1 the lone
// king to move.
//
//   pawn ending: the pawn on the files a to d (the other files are mirrored),
//   its board number (rank - 2) * 4 + file:
//     byte = side * 98304 + pawn board * 4096 + strong king * 64 + lone king
//
//   pawnless endings (knight, bishop, rook, queen): the strong king taken into
//   the triangle a1-d1-d4 by one of the eight symmetries of the board, the
//   other two squares by the same one:
//     byte = side * 40960 + triangle number * 4096 + piece * 64 + lone king
//
// The endings follow each other in the order of Piece, each with its two
// sides; a block of zeros after them answers the bare kings.

#include <array>
#include <atomic>
#include <cstdint>

#include "../board/board.h"
#include "../position/position.h"

namespace kpk {
namespace dtm {

// ---------------------------------------------------------------------------
// Symmetries. A symmetry maps square s to t(s ^ x): x mirrors the files (7),
// flips the ranks (56) or both (63), then t swaps file and rank or leaves
// them. All eight symmetries of the board have that form.

using Symmetry = std::uint8_t;  // x in bits 0-5, symmetryTransposes beside it

inline constexpr int mirrorFilesXor = fileH;
inline constexpr int flipRanksXor = fileH * fileCount;
inline constexpr int symmetryXorMask = squareCount - 1;
inline constexpr int symmetryTransposes = squareCount;

constexpr Square transposeSquare(Square s) { return ((s & 7) << 3) | (s >> 3); }

constexpr Square applySymmetry(Symmetry m, Square s) {
    const Square flipped = s ^ (m & symmetryXorMask);
    return (m & symmetryTransposes) != 0 ? transposeSquare(flipped) : flipped;
}

constexpr Square undoSymmetry(Symmetry m, Square s) {
    const Square unswapped = (m & symmetryTransposes) != 0 ? transposeSquare(s) : s;
    return unswapped ^ (m & symmetryXorMask);
}

// The triangle a1-d1-d4: files a to d, ranks not above the file.
inline constexpr int triangleSize = 10;

constexpr bool inTriangle(Square s) { return fileOf(s) <= fileD && rankOf(s) <= fileOf(s); }

// The symmetry that takes the square s of a king into the triangle.
constexpr Symmetry canonicalSymmetry(Square s) {
    const int x = (fileOf(s) > fileD ? mirrorFilesXor : 0) | (rankOf(s) > fileD ? flipRanksXor : 0);
    const Square flipped = s ^ x;
    return static_cast<Symmetry>(x | (rankOf(flipped) > fileOf(flipped) ? symmetryTransposes : 0));
}

// The triangle squares numbered 0 to 9 (a1, b1, c1, d1, b2, c2, d2, c3, d3,
// d4); any other square has the number of its image.
inline constexpr std::array<std::uint8_t, squareCount> triangleIndex = [] {
    std::array<std::uint8_t, squareCount> index{};
    std::uint8_t next = 0;
    for (Square s = 0; s < squareCount; ++s)
        if (inTriangle(s))
            index[static_cast<std::size_t>(s)] = next++;
    for (Square s = 0; s < squareCount; ++s)
        index[static_cast<std::size_t>(s)] =
            index[static_cast<std::size_t>(applySymmetry(canonicalSymmetry(s), s))];
    return index;
}();

// ---------------------------------------------------------------------------
// Table layout.

inline constexpr int entryBytes = squareCount;  // one byte per lone-king square
inline constexpr int pawnBoards = 24;           // pawn squares a2 to d7
inline constexpr int pawnSideBytes = pawnBoards * squareCount * entryBytes;        // 98304
inline constexpr int pawnlessSideBytes = triangleSize * squareCount * entryBytes;  // 40960

constexpr int pawnBoardOf(Square pawn) { return (rankOf(pawn) - rank2) * pawnFileCount + fileOf(pawn); }
constexpr Square pawnOfBoard(int board) {
    return makeSquare(board % pawnFileCount, board / pawnFileCount + rank2);
}

inline constexpr int pieceKinds = 6;     // Piece::none to Piece::queen
inline constexpr int pawnlessKinds = 4;  // knight, bishop, rook, queen
constexpr Piece pawnlessPiece(int kind) { return static_cast<Piece>(kind + static_cast<int>(Piece::knight)); }

inline constexpr int pawnTableOffset = 0;
constexpr int pawnlessTableOffset(int kind) { return 2 * pawnSideBytes + kind * 2 * pawnlessSideBytes; }
inline constexpr int zeroBlockOffset = pawnlessTableOffset(pawnlessKinds);
inline constexpr int depthTableBytes = zeroBlockOffset + entryBytes;

// The tables, complete once depthTablesReady is true (set with release
// order, after the last byte).
extern std::uint8_t depthBytes[depthTableBytes];
extern std::atomic<bool> depthTablesReady;

// ---------------------------------------------------------------------------
// Lookup.

// The eight symmetries by number: bit 0 mirrors the files, bit 1 flips the
// ranks, bit 2 then swaps file and rank.
inline constexpr int symmetryCount = 8;

constexpr Symmetry symmetryOfNumber(int n) {
    return static_cast<Symmetry>(((n & 1) != 0 ? mirrorFilesXor : 0) | ((n & 2) != 0 ? flipRanksXor : 0) |
                                 ((n & 4) != 0 ? symmetryTransposes : 0));
}

constexpr std::uint8_t numberOf(Symmetry m) {
    return static_cast<std::uint8_t>(((m & mirrorFilesXor) != 0 ? 1 : 0) | ((m & flipRanksXor) != 0 ? 2 : 0) |
                                     ((m & symmetryTransposes) != 0 ? 4 : 0));
}

inline constexpr std::array<std::array<std::uint8_t, squareCount>, symmetryCount> squareImage = [] {
    std::array<std::array<std::uint8_t, squareCount>, symmetryCount> image{};
    for (int n = 0; n < symmetryCount; ++n)
        for (Square s = 0; s < squareCount; ++s)
            image[static_cast<std::size_t>(n)][static_cast<std::size_t>(s)] =
                static_cast<std::uint8_t>(applySymmetry(symmetryOfNumber(n), s));
    return image;
}();

// How an ending finds a byte: the symmetry (by the strong king's square, or
// by the pawn's) and the parts of the index.
struct KindLookup {
    std::array<std::uint8_t, squareCount> symmetryByKing;
    std::array<std::uint8_t, squareCount> symmetryByPiece;
    std::array<std::uint32_t, squareCount> kingPart;
    std::array<std::uint32_t, squareCount> piecePart;
    std::uint32_t base;
    std::uint32_t sideStride;
};

inline constexpr std::array<KindLookup, pieceKinds> kindLookups = [] {
    std::array<KindLookup, pieceKinds> lookups{};
    lookups[0].base = zeroBlockOffset;  // the bare kings: every other part 0
    KindLookup& pawn = lookups[static_cast<std::size_t>(Piece::pawn)];
    pawn.base = pawnTableOffset;
    pawn.sideStride = pawnSideBytes;
    for (Square s = 0; s < squareCount; ++s) {
        const auto i = static_cast<std::size_t>(s);
        pawn.symmetryByPiece[i] = numberOf(fileOf(s) > fileD ? mirrorFilesXor : 0);
        pawn.kingPart[i] = static_cast<std::uint32_t>(s * entryBytes);
        const bool onPawnBoard = fileOf(s) <= fileD && rankOf(s) >= rank2 && rankOf(s) <= rank7;
        pawn.piecePart[i] =
            onPawnBoard ? static_cast<std::uint32_t>(pawnBoardOf(s) * squareCount * entryBytes) : 0;
    }
    for (int kind = 0; kind < pawnlessKinds; ++kind) {
        KindLookup& k = lookups[static_cast<std::size_t>(pawnlessPiece(kind))];
        k.base = static_cast<std::uint32_t>(pawnlessTableOffset(kind));
        k.sideStride = pawnlessSideBytes;
        for (Square s = 0; s < squareCount; ++s) {
            const auto i = static_cast<std::size_t>(s);
            k.symmetryByKing[i] = numberOf(canonicalSymmetry(s));
            k.kingPart[i] = static_cast<std::uint32_t>(triangleIndex[i] * squareCount * entryBytes);
            k.piecePart[i] = static_cast<std::uint32_t>(s * entryBytes);
        }
    }
    return lookups;
}();

// The byte of p, which must pass checkPosition; the tables must be complete.
// No branches: the owner of the piece is as random as the positions a search
// asks about.
inline int depthByteOf(const Position& p) {
    const KindLookup& k = kindLookups[static_cast<std::size_t>(p.piece)];
    // With Black holding the piece the board is turned over and the kings
    // change roles.
    const int owner = p.pieceOwner & 1;
    const int flip = owner * flipRanksXor;
    const Square swap = (p.whiteKing ^ p.blackKing) & -owner;
    const auto strong = static_cast<std::size_t>((p.whiteKing ^ swap ^ flip) & symmetryXorMask);
    const auto lone = static_cast<std::size_t>((p.blackKing ^ swap ^ flip) & symmetryXorMask);
    const auto piece = static_cast<std::size_t>((p.pieceSquare ^ flip) & symmetryXorMask);
    const auto side = static_cast<std::uint32_t>((p.sideToMove ^ owner) & 1);

    const auto& image =
        squareImage[static_cast<std::size_t>(k.symmetryByKing[strong] | k.symmetryByPiece[piece])];
    const std::uint32_t index =
        k.base + side * k.sideStride + k.kingPart[image[strong]] + k.piecePart[image[piece]] + image[lone];
    return depthBytes[index];
}

}  // namespace dtm
}  // namespace kpk
