#pragma once

// The geometry the generator works with: the board's symmetries applied to
// sets of squares, and the moves of the pieces.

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

// ---------------------------------------------------------------------------
// Piece moves as steps (file, rank). Rooks, bishops and queens repeat a step
// along a line; knights take one.

struct Step {
    int files;
    int ranks;
};

inline constexpr std::array<Step, 8> queenSteps = {
    {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {1, -1}, {-1, 1}, {-1, -1}}};
inline constexpr std::array<Step, 8> knightSteps = {
    {{1, 2}, {2, 1}, {2, -1}, {1, -2}, {-1, -2}, {-2, -1}, {-2, 1}, {-1, 2}}};

// Squares of a piece's steps are numbered like queenSteps: rook steps 0-3,
// bishop steps 4-7.
inline constexpr int rookFirstStep = 0;
inline constexpr int bishopFirstStep = 4;
inline constexpr int stepsPerLinePiece = 4;

constexpr bool stepStaysOnBoard(Square s, Step d) {
    const int file = fileOf(s) + d.files;
    const int rank = rankOf(s) + d.ranks;
    return file >= 0 && file < fileCount && rank >= 0 && rank < rankCount;
}

constexpr int offsetOf(Step d) { return d.ranks * fileCount + d.files; }

// The squares from s along each queen step, s itself not included.
inline constexpr auto lineFrom = [] {
    std::array<std::array<Bitboard, squareCount>, 8> lines{};
    for (std::size_t d = 0; d < queenSteps.size(); ++d)
        for (Square s = 0; s < squareCount; ++s)
            for (Square t = s; stepStaysOnBoard(t, queenSteps[d]); t += offsetOf(queenSteps[d]))
                lines[d][s] |= bit(t + offsetOf(queenSteps[d]));
    return lines;
}();

inline constexpr std::array<Bitboard, squareCount> knightReach = [] {
    std::array<Bitboard, squareCount> reach{};
    for (Square s = 0; s < squareCount; ++s)
        for (const Step d : knightSteps)
            if (stepStaysOnBoard(s, d))
                reach[s] |= bit(s + offsetOf(d));
    return reach;
}();

// The squares a line piece on s attacks through steps first to first + count,
// the lines ending at the square of blocker (which is attacked).
constexpr Bitboard lineAttacks(Square s, Square blocker, int first, int count) {
    Bitboard attacks = 0;
    for (int d = first; d < first + count; ++d) {
        Bitboard line = lineFrom[d][s];
        if ((line & bit(blocker)) != 0)
            line &= ~lineFrom[d][blocker];
        attacks |= line;
    }
    return attacks;
}

}  // namespace kpk::dtm
