/*
 * Checks the square, bitboard and table index helpers that come in through tables.h, against
 * literal values and against slower definitions spelled out in the tests. The static_asserts stop
 * the build if a constant or constexpr helper changes; the rest run under GoogleTest. Squares
 * count from a1 = 0 along each rank to h8 = 63, and the literal bitboards and indices rest on that
 * order. kingReach is itself compared with plain file and rank distances, and serves as the
 * reference for sets of squares.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdlib>

#include "tables.h"

namespace {

static_assert(sq("a1") == 0 && sq("h1") == 7 && sq("a2") == 8 && sq("h8") == 63);
static_assert(notFileA == 0xfefefefefefefefe && notFileH == 0x7f7f7f7f7f7f7f7f);
static_assert(kingAttacks(bit(sq("a1"))) == 0x302);
// The index is king + 64 * pawn file + 256 * pawn rank, ranks counted from 0: h8 with d7 gives 63
// + 192 + 1536 = 1791. The lowest pawn rank is 1, so real positions start at 256.
static_assert(kpkIndex(sq("a1"), sq("a2")) == 256 && kpkIndex(sq("h8"), sq("d7")) == 1791);
static_assert(kpkTableEntry(black, sq("h8"), sq("d7")) == kpkTableEntries - 1);
// 3072 entries of 8 bytes each.
static_assert(kpkTableBytes == 24576);

TEST(KingAttacks, ReachOfSingleSquaresAndSets) {
    const struct {
        const char* what;
        Bitboard set;
        Bitboard attacks;
    } cases[] = {
        {"a1", bit(sq("a1")), 0x302},
        {"h1", bit(sq("h1")), 0xc040},
        {"a8", bit(sq("a8")), 0x203000000000000},
        {"h8", bit(sq("h8")), 0x40c0000000000000},
        {"d4", bit(sq("d4")), 0x1c141c0000},
        {"a1 and h1: no wrap between the h-file and the a-file", bit(sq("a1")) | bit(sq("h1")),
         0xc342},
        {"h4 and a5: no wrap across the rank boundary", bit(sq("h4")) | bit(sq("a5")),
         0x3c243c00000},
        {"empty set", 0, 0},
        {"d4 and e4: each is next to the other", bit(sq("d4")) | bit(sq("e4")), 0x3c3c3c0000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(kingAttacks(c.set), c.attacks);
    }
}

TEST(KingAttacks, MatchesTheKingStepsOnEverySquare) {
    for (Square s = 0; s < squareCount; ++s) {
        Bitboard expected = 0;
        for (Square t = 0; t < squareCount; ++t)
            if (std::max(std::abs(fileOf(s) - fileOf(t)), std::abs(rankOf(s) - rankOf(t))) == 1)
                expected |= bit(t);
        EXPECT_EQ(kingAttacks(bit(s)), expected) << "square " << s;
        EXPECT_EQ(kingReach[s], expected) << "square " << s;
    }
}

TEST(KingAttacks, OfASetIsTheUnionOfItsSquaresReach) {
    // Xorshift from a fixed nonzero seed: zero would stay zero for ever, and a fixed start makes a
    // failure repeatable.
    std::uint64_t x = 0x2545f4914f6cdd1d;
    for (int i = 0; i < 10000; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        const Bitboard set = x & (x >> 3);  // sparser sets as well as dense ones
        for (Bitboard b : {x, set}) {
            Bitboard expected = 0;
            for (Square s = 0; s < squareCount; ++s)
                if (b & bit(s))
                    expected |= kingReach[s];
            ASSERT_EQ(kingAttacks(b), expected) << std::hex << b;
        }
    }
}

TEST(PawnAttacks, DiagonallyForwardWithoutWrapping) {
    EXPECT_EQ(pawnAttacks(sq("a2")), bit(sq("b3")));
    EXPECT_EQ(pawnAttacks(sq("d4")), bit(sq("c5")) | bit(sq("e5")));
    EXPECT_EQ(pawnAttacks(sq("h5")), bit(sq("g6")));
    EXPECT_EQ(pawnAttacks(sq("c7")), bit(sq("b8")) | bit(sq("d8")));
}

TEST(AreAdjacent, KingDistanceOne) {
    EXPECT_FALSE(areAdjacent(sq("a1"), sq("a1")));
    EXPECT_TRUE(areAdjacent(sq("a1"), sq("b2")));
    EXPECT_TRUE(areAdjacent(sq("e4"), sq("d5")));
    EXPECT_FALSE(areAdjacent(sq("a1"), sq("c1")));
    EXPECT_FALSE(areAdjacent(sq("h1"), sq("a2")));  // next in numbering, not on the board
    EXPECT_TRUE(withinOneStep(sq("c3"), sq("c3")));
    EXPECT_FALSE(withinOneStep(sq("c3"), sq("c5")));
}

TEST(AreAdjacent, StepsOffTheBoardAreNeverAdjacent) {
    for (Square s = 0; s < squareCount; ++s)
        for (int d : kingSteps) {
            const Square t = s + d;
            // isSquare comes first because s + d can be negative or above 63. The file test then
            // catches wraps: h1 + 1 is 8, which is a2, seven files away.
            const bool onBoard = isSquare(t) && std::abs(fileOf(s) - fileOf(t)) <= 1;
            EXPECT_EQ(areAdjacent(s, t), onBoard) << "square " << s << " step " << d;
        }
}

TEST(TableIndex, DecodesWhatItEncodes) {
    // Starting at 0 also covers the indices below 256, whose pawn would stand on the first rank.
    for (int j = 0; j < workingTableSize; ++j) {
        EXPECT_EQ(kpkIndex(whiteKingOf(j), pawnOf(j)), j);
        EXPECT_EQ(rankOf(pawnOf(j)), pawnRankOf(j));
        EXPECT_EQ(fileOf(pawnOf(j)), pawnFileOf(j));
    }
    // Moving only the white king moves the index by the same amount; a pawn
    // step adds one rank stride.
    EXPECT_EQ(kpkIndex(sq("c3") + 9, sq("b4")), kpkIndex(sq("c3"), sq("b4")) + 9);
    EXPECT_EQ(kpkIndex(sq("c3"), sq("b4") + north), kpkIndex(sq("c3"), sq("b4")) + 256);
    // A table entry drops the unused 256 of the index, and black's entries follow white's 6 ranks
    // * 4 files * 64 kings = 1536. So black, h8, d7 is 1791 - 256 + 1536 = 3071.
    EXPECT_EQ(kpkTableEntry(white, sq("a1"), sq("a2")), 0);
    EXPECT_EQ(kpkTableEntry(black, sq("a1"), sq("a2")), 1536);
    EXPECT_EQ(kpkTableEntry(black, sq("h8"), sq("d7")), 3071);
}

TEST(Mirror, SwapsFilesAndKeepsRanks) {
    EXPECT_EQ(mirrorFile(sq("e4")), sq("d4"));
    EXPECT_EQ(mirrorFile(sq("h7")), sq("a7"));
    EXPECT_EQ(mirrorFile(sq("a1")), sq("h1"));
    for (int rank = 0; rank < rankCount; ++rank)
        EXPECT_EQ(mirrorFile(makeSquare(4, rank)), makeSquare(fileD, rank));
}

static_assert(popCount(0) == 0 && popCount(~Bitboard{0}) == 64 && popCount(notFileA) == 56);
static_assert(wingMirror(sq("d4")) == 0 && wingMirror(sq("e4")) == 7 && wingMirror(sq("h7")) == 7);
static_assert(choose(true, 5, -2) == 5 && choose(false, 5, -2) == -2);
// The flip changes the rank and keeps the file: e2 is 12, e7 is 52, and 12 ^ 52 = 56.
static_assert((sq("e2") ^ colourFlip) == sq("e7"));

TEST(PopCount, CountsLikeTheLibraryOnAnySet) {
    std::uint64_t x = 0x9e3779b97f4a7c15;
    for (int i = 0; i < 10000; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        for (Bitboard b : {x, x & (x >> 5), x | (x << 3), bit(static_cast<Square>(x & 63))})
            ASSERT_EQ(popCount(b), std::popcount(b)) << std::hex << b;
    }
}

// The probes' per-pawn view gives the entry and mirror of the formula for
// every pawn square of both wings.
TEST(TableIndex, PawnEntriesAgreeWithTheEntryFormula) {
    for (Side side : {white, black})
        for (Square pawn = makeSquare(fileA, rank2); pawn < makeSquare(fileA, rank8); ++pawn)
            for (Square wk = 0; wk < squareCount; ++wk) {
                const PawnEntries view = pawnEntries[pawn];
                EXPECT_EQ(view.mirror, fileOf(pawn) > fileD ? fileH : 0) << squareName(pawn);
                // The king must be mirrored with the pawn. For a white-side entry with pawn e4 and
                // king e1, mirror is 7, the king becomes d1 = 3 and the pawn d4, and first must be
                // 704 to reach entry 707.
                ASSERT_EQ(side * sideEntries + view.first + (wk ^ view.mirror),
                          kpkTableEntry(side, wk ^ view.mirror, pawn ^ view.mirror))
                    << squareName(pawn) << " " << squareName(wk);
            }
    for (int file = 0; file < fileCount; ++file) {
        // Zero is also the right value for a2, so it can't by itself mark a square where no pawn
        // can stand.
        EXPECT_EQ(pawnEntries[makeSquare(file, 0)].first, 0) << "no pawn on the first rank";
        EXPECT_EQ(pawnEntries[makeSquare(file, rank8)].first, 0) << "no pawn on the eighth rank";
    }
}

}  // namespace
