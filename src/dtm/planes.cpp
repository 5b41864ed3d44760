#include "dtm/planes.h"

#include <algorithm>
#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kpk::dtm {

namespace {

// Row s of a plane: the words of the moving man on s, one for each square
// of the other man. The loops below go a row at a time, 64 words of like
// operations, which the compiler takes two or more to an instruction.
Word* row(Word* plane, Square s) { return plane + static_cast<std::size_t>(s) * squareCount; }
const Word* row(const Word* plane, Square s) { return plane + static_cast<std::size_t>(s) * squareCount; }

// Where a jump lands: only the landing square closes the move.
void jumps(Square king, const Word* after, Word* reach) {
    for (Square from = 0; from < squareCount; ++from)
        for (const Step k : knightSteps) {
            if (!stepStaysOnBoard(from, k))
                continue;
            const Square to = from + offsetOf(k);
            if (to == king)
                continue;
            const Word open = ~bit(to);
            const Word* in = row(after, to);
            Word* out = row(reach, from);
            for (int o = 0; o < squareCount; ++o)
                out[o] |= open & in[o];
        }
}

#if defined(__SSE2__)
// A line is walked for sixteen of a row's words at a time, held in eight
// registers of two words all along the line.
constexpr int chunkWords = 16;
constexpr int chunkPairs = chunkWords / 2;
// Word t of a chunk cleared, the rest kept.
struct alignas(16) ChunkMask {
    Word words[chunkWords];
};
constexpr auto allBut = [] {
    std::array<ChunkMask, chunkWords> masks{};
    for (int t = 0; t < chunkWords; ++t)
        for (int k = 0; k < chunkWords; ++k)
            masks[static_cast<std::size_t>(t)].words[k] = k == t ? 0 : ~Word{0};
    return masks;
}();
#endif

// Along one line step: each line walked from its far end, the reach through
// each square carried to the square behind it. First: reach holds nothing
// yet, and takes this step's reach in place of adding it.
void slides(Step step, Square king, const Word* after, Word* reach, bool first) {
#if defined(__SSE2__)
    const Step back{-step.files, -step.ranks};
    for (Square far = 0; far < squareCount; ++far) {
        if (stepStaysOnBoard(far, step))
            continue;
        if (first)
            std::fill_n(row(reach, far), squareCount, Word{0});
        for (int c = 0; c < squareCount; c += chunkWords) {
            __m128i beyond[chunkPairs];
            for (__m128i& b : beyond)
                b = _mm_setzero_si128();
            for (Square to = far; stepStaysOnBoard(to, back);) {
                const Square from = to + offsetOf(back);
                if (to == king) {
                    for (__m128i& b : beyond)
                        b = _mm_setzero_si128();
                } else {
                    const __m128i open = _mm_set1_epi64x(static_cast<long long>(~bit(to)));
                    const auto* in = reinterpret_cast<const __m128i*>(row(after, to) + c);
                    for (int k = 0; k < chunkPairs; ++k)
                        beyond[k] = _mm_and_si128(open, _mm_or_si128(_mm_loadu_si128(in + k), beyond[k]));
                    if (to >= c && to < c + chunkWords) {  // the other man stands on to
                        const auto& mask = allBut[static_cast<std::size_t>(to - c)];
                        const auto* cut = reinterpret_cast<const __m128i*>(mask.words);
                        for (int k = 0; k < chunkPairs; ++k)
                            beyond[k] = _mm_and_si128(beyond[k], _mm_load_si128(cut + k));
                    }
                }
                auto* out = reinterpret_cast<__m128i*>(row(reach, from) + c);
                for (int k = 0; k < chunkPairs; ++k)
                    _mm_storeu_si128(out + k, first ? beyond[k] : _mm_or_si128(_mm_loadu_si128(out + k), beyond[k]));
                to = from;
            }
        }
    }
#else
    const Step back{-step.files, -step.ranks};
    std::array<Word, squareCount> beyond;
    for (Square far = 0; far < squareCount; ++far) {
        if (stepStaysOnBoard(far, step))
            continue;
        if (first)
            std::fill_n(row(reach, far), squareCount, Word{0});
        beyond.fill(0);
        for (Square to = far; stepStaysOnBoard(to, back);) {
            const Square from = to + offsetOf(back);
            if (to == king) {
                beyond.fill(0);
            } else {
                const Word open = ~bit(to);
                const Word* in = row(after, to);
                for (int o = 0; o < squareCount; ++o)
                    beyond[static_cast<std::size_t>(o)] = open & (in[o] | beyond[static_cast<std::size_t>(o)]);
                beyond[static_cast<std::size_t>(to)] = 0;  // the other man stands on to
            }
            Word* out = row(reach, from);
            if (first)
                std::copy(beyond.begin(), beyond.end(), out);
            else
                for (int o = 0; o < squareCount; ++o)
                    out[o] |= beyond[static_cast<std::size_t>(o)];
            to = from;
        }
    }
#endif
}

}  // namespace

void planeMoves(Piece piece, Square king, const Word* after, Word* reach) {
    if (piece == Piece::knight) {
        std::fill_n(reach, planeWords, Word{0});
        jumps(king, after, reach);
        return;
    }
    // Every square is the far end of a line, or behind some square of it,
    // along every step: the first step writes every row.
    const int first = piece == Piece::bishop ? bishopFirstStep : rookFirstStep;
    const int last = piece == Piece::rook ? rookFirstStep + stepsPerLinePiece : static_cast<int>(lineSteps.size());
    for (int d = first; d < last; ++d)
        slides(lineSteps[static_cast<std::size_t>(d)], king, after, reach, d == first);
}

void lowestManRows(const Word* frames, bool twins, Word* rows) {
    for (Square own = 0; own < squareCount; ++own)
        for (Square other = 0; other < squareCount; ++other) {
            const auto f = static_cast<std::size_t>(other * squareCount + own);
            Word w = frames[f];
            if (twins) {
                const auto twin = static_cast<std::size_t>(transposeSquare(other) * squareCount + transposeSquare(own));
                w = twin == f ? w | transposeWord(w) : twin > f ? w : transposeWord(frames[twin]);
            }
            row(rows, own)[other] = w;
        }
}

void addHighestManRows(const Word* reach, Word mask, bool twins, const Word* within, Word* frames) {
    if (!twins) {
        for (std::size_t f = 0; f < planeWords; ++f)
            frames[f] |= reach[f] & mask & within[f];
        return;
    }
    const Word reflected = transposeWord(mask);
    for (Square own = 0; own < squareCount; ++own)
        for (Square other = 0; other < squareCount; ++other) {
            const auto f = static_cast<std::size_t>(own * squareCount + other);
            const auto twin = static_cast<std::size_t>(transposeSquare(own) * squareCount + transposeSquare(other));
            if (twin >= f)
                frames[f] |= within[f] & ((reach[f] & mask) | (transposeWord(reach[twin]) & reflected));
        }
}

}  // namespace kpk::dtm
