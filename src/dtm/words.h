#pragma once

// Sets of positions as the generator holds them: for one placement of every
// man but the black king (a frame), the 64 squares of the black king as one
// word. Which of them are positions, which give check, how a symmetry of
// the board moves a word, and which of many frames' words are empty. Inside
// the library only.

#include <array>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "../board/board.h"
#include "../position/position.h"
#include "ending.h"

namespace kpk::dtm {

using Word = Bitboard;

// A word with every square's image across the line between the d- and
// e-files: the bits of each byte reversed.
constexpr Word mirrorFilesWord(Word x) {
    constexpr Word ones = 0x5555555555555555, pairs = 0x3333333333333333, nibbles = 0x0f0f0f0f0f0f0f0f;
    x = ((x >> 1) & ones) | ((x & ones) << 1);
    x = ((x >> 2) & pairs) | ((x & pairs) << 2);
    return ((x >> 4) & nibbles) | ((x & nibbles) << 4);
}

// Across the line between the fourth and fifth ranks: the bytes reversed.
constexpr Word mirrorRanksWord(Word x) { return __builtin_bswap64(x); }

// In the a1-h8 diagonal: square (file, rank) to (rank, file), by three swaps
// of bit blocks.
constexpr Word transposeWord(Word x) {
    constexpr Word k1 = 0x5500550055005500, k2 = 0x3333000033330000, k4 = 0x0f0f0f0f00000000;
    Word t = k4 & (x ^ (x << 28));
    x ^= t ^ (t >> 28);
    t = k2 & (x ^ (x << 14));
    x ^= t ^ (t >> 14);
    t = k1 & (x ^ (x << 7));
    return x ^ t ^ (t >> 7);
}

constexpr Word flipWord(std::uint8_t flip, Word x) {
    if (flip & fileH)
        x = mirrorFilesWord(x);
    if (flip & (fileH * fileCount))
        x = mirrorRanksWord(x);
    return x;
}

// The word whose bit applySymmetry(m, s) is bit s of x, and its inverse.
constexpr Word mapWord(Symmetry m, Word x) {
    if (m.flip == 0 && !m.transpose)
        return x;
    x = flipWord(m.flip, x);
    return m.transpose ? transposeWord(x) : x;
}
constexpr Word unmapWord(Symmetry m, Word x) { return flipWord(m.flip, m.transpose ? transposeWord(x) : x); }

// Of count frames' words from a on (at most 64; each ORed with b's, where
// Both), which are not empty, as bits: two words a compare where SSE2 has
// them, and eight words passed over at once where all are empty, as most
// are in most steps.
template <bool Both>
inline Word nonEmptyWords(const Word* a, const Word* b, int count) {
    Word which = 0;
    int i = 0;
#if defined(__SSE2__)
    const auto pair = [&](int at) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + at));
        if constexpr (Both)
            return _mm_or_si128(x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at)));
        return x;
    };
    constexpr int group = 8;
    for (; i + group <= count; i += group) {
        __m128i x[group / 2];
        for (int k = 0; k < group / 2; ++k)
            x[k] = pair(i + 2 * k);
        const __m128i any = _mm_or_si128(_mm_or_si128(x[0], x[1]), _mm_or_si128(x[2], x[3]));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xffff)
            continue;
        for (int k = 0; k < group / 2; ++k) {
            // A word is empty where both its halves are.
            const __m128i halves = _mm_cmpeq_epi32(x[k], _mm_setzero_si128());
            const __m128i empty = _mm_and_si128(halves, _mm_shuffle_epi32(halves, _MM_SHUFFLE(2, 3, 0, 1)));
            which |= static_cast<Word>(_mm_movemask_pd(_mm_castsi128_pd(empty)) ^ 3) << (i + 2 * k);
        }
    }
#endif
    for (; i < count; ++i)
        which |= Word{(a[i] | (Both ? b[i] : 0)) != 0} << i;
    return which;
}

#if defined(__SSE2__)
// The squares of rank of places as eight lanes of 16 bits, all ones where
// the square is set: a place's two bytes in the output or in a frame's
// notes are one lane.
inline __m128i rankLanes(Word places, int rank) {
    const __m128i laneBits = _mm_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128);
    const auto row = static_cast<short>((places >> (fileCount * rank)) & 0xff);
    return _mm_cmpeq_epi16(_mm_and_si128(_mm_set1_epi16(row), laneBits), laneBits);
}

// The same with only each lane's low byte set, for every row of eight
// squares: one load in place of building it.
struct alignas(16) LowLanes {
    std::uint8_t bytes[2 * fileCount];
};
inline constexpr auto lowLanesOfRow = [] {
    std::array<LowLanes, 1 << fileCount> rows{};
    for (std::size_t row = 0; row < rows.size(); ++row)
        for (int file = 0; file < fileCount; ++file)
            rows[row].bytes[2 * file] = (row >> file) & 1 ? 0xff : 0;
    return rows;
}();
inline __m128i lowLanes(Word places, int rank) {
    const auto row = static_cast<std::size_t>((places >> (fileCount * rank)) & 0xff);
    return _mm_load_si128(reinterpret_cast<const __m128i*>(lowLanesOfRow[row].bytes));
}
#endif

constexpr bool isIdentity(Symmetry m) { return m.flip == 0 && !m.transpose; }

// The squares of every man of a position but the black king.
constexpr Word frameSquares(const Position& p) {
    Word b = bit(p.whiteKing);
    for (int i = 0; i < p.menCount; ++i)
        b |= bit(p.men[i].square);
    return b;
}

// Whether the men of a position but the black king stand on distinct
// squares, pawns off the first and eighth ranks.
constexpr bool frameStands(const Position& p) {
    Word seen = bit(p.whiteKing);
    for (int i = 0; i < p.menCount; ++i) {
        const Word b = bit(p.men[i].square);
        if ((seen & b) || (p.men[i].piece == Piece::pawn && (b & backRanks)))
            return false;
        seen |= b;
    }
    return true;
}

// The squares White's men attack (the white king aside), through a board
// where occupied holds every man but the black king: the squares where the
// black king would stand in check.
[[gnu::always_inline]] inline Word whiteMenAttacks(const Position& p, Word occupied) {
    Word attacks = 0;
    for (int i = 0; i < p.menCount; ++i)
        if (p.men[i].owner == white)
            attacks |= pieceAttacks(p.men[i].piece, white, p.men[i].square, occupied);
    return attacks;
}

// The black king's squares on which no black man attacks the white king: a
// line piece's check is stopped only by the black king standing between.
[[gnu::always_inline]] inline Word whiteKingSafe(const Position& p, Word occupied) {
    Word safe = ~Word{0};
    const Square king = p.whiteKing;
    for (int i = 0; i < p.menCount; ++i) {
        const Man& m = p.men[i];
        if (m.owner != black)
            continue;
        if (m.piece == Piece::pawn || m.piece == Piece::knight) {
            if (pieceAttacks(m.piece, black, m.square, 0) & bit(king))
                return 0;
            continue;
        }
        const Line line = lineOf(m.square, king);
        const bool along = m.piece == Piece::queen  ? line != Line::none
                           : m.piece == Piece::rook ? line == Line::rook
                                                    : line == Line::bishop;
        if (along && (betweenSquares(m.square, king) & occupied) == 0)
            safe &= betweenSquares(m.square, king);
    }
    return safe;
}

// The black king's squares on which the side that has just moved is not in
// check, the squares of the other men and next to the white king left out.
[[gnu::always_inline]] inline Word safeAfterMove(const Position& p) {
    const Word occupied = frameSquares(p);
    const Word free = ~occupied & ~whiteKingZone[static_cast<std::size_t>(p.whiteKing)];
    return p.sideToMove == black ? free & whiteKingSafe(p, occupied) : free & ~whiteMenAttacks(p, occupied);
}

// The black king's squares that make a position of these men.
inline Word legalWord(const Position& p) { return frameStands(p) ? safeAfterMove(p) : 0; }

// The black king's squares on which the side to move is in check.
inline Word checkWord(const Position& p) {
    const Word occupied = frameSquares(p);
    return p.sideToMove == black ? whiteMenAttacks(p, occupied) : ~whiteKingSafe(p, occupied);
}

}  // namespace kpk::dtm
