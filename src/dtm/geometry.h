#pragma once

// The geometry the generator works with beyond board.h: the board's
// symmetries applied to sets of squares.

#include <array>
#include <cstdint>

#include "layout.h"

namespace kpk::dtm {

// The bitboard forms: each moves every member square s to its image.
constexpr Bitboard mirrorFilesOf(Bitboard b) {
    b = ((b >> 1) & 0x5555555555555555) | ((b & 0x5555555555555555) << 1);
    b = ((b >> 2) & 0x3333333333333333) | ((b & 0x3333333333333333) << 2);
    return ((b >> 4) & 0x0f0f0f0f0f0f0f0f) | ((b & 0x0f0f0f0f0f0f0f0f) << 4);
}

constexpr Bitboard flipRanksOf(Bitboard b) { return __builtin_bswap64(b); }

// Three exchanges of blocks across the a1-h8 diagonal: 4x4, 2x2, single squares.
constexpr Bitboard transposeOf(Bitboard b) {
    Bitboard t = 0x0f0f0f0f00000000 & (b ^ (b << 28));
    b ^= t ^ (t >> 28);
    t = 0x3333000033330000 & (b ^ (b << 14));
    b ^= t ^ (t >> 14);
    t = 0x5500550055005500 & (b ^ (b << 7));
    return b ^ t ^ (t >> 7);
}

// The set {undoSymmetry(m, s) : s in b}, m given by its number.
template <int number>
constexpr Bitboard undoSymmetryOf(Bitboard b) {
    if constexpr ((number & 4) != 0)
        b = transposeOf(b);
    if constexpr ((number & 1) != 0)
        b = mirrorFilesOf(b);
    if constexpr ((number & 2) != 0)
        b = flipRanksOf(b);
    return b;
}

// The same for a symmetry only known at run time, without branches.
constexpr Bitboard undoSymmetryOf(Symmetry m, Bitboard b) {
    b = (m & symmetryTransposes) != 0 ? transposeOf(b) : b;
    b = (m & mirrorFilesXor) != 0 ? mirrorFilesOf(b) : b;
    return (m & flipRanksXor) != 0 ? flipRanksOf(b) : b;
}

static_assert(transposeOf(bit(1)) == bit(8) && transposeOf(bit(62)) == bit(55));
static_assert(mirrorFilesOf(bit(8)) == bit(15) && flipRanksOf(bit(9)) == bit(49));
static_assert(undoSymmetryOf(symmetryTransposes | flipRanksXor, bit(34)) ==
              bit(undoSymmetry(symmetryTransposes | flipRanksXor, 34)));

// The squares of the triangle by number.
inline constexpr std::array<Square, triangleSize> triangleSquares = [] {
    std::array<Square, triangleSize> squares{};
    for (Square s = 0; s < squareCount; ++s)
        if (inTriangle(s))
            squares[triangleIndex[s]] = s;
    return squares;
}();

static_assert(triangleSquares[9] == 27 && triangleIndex[63] == 0 && triangleIndex[8] == 1);

}  // namespace kpk::dtm
