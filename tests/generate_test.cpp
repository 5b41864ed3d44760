/*
 * Runs kpkGenerate and compares the global tables it fills with known totals, layout rules and
 * single positions. An index stands for a white king and a pawn square, and the bits of its entry
 * for the black king's square, set where white wins. All tests share these tables: one clears them
 * before generating, the others generate again through a fixture, so none depends on the order
 * they run in.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "tables.h"

namespace {

// The black passes' changed entries, from empty tables to convergence.
constexpr std::array<int, 20> changesFromEmpty = {252, 270, 287, 317, 615, 296, 245,
                                                  214, 166, 165, 133, 123, 93,  93,
                                                  47,  15,  7,   3,   1,   0};

class Generate : public ::testing::Test {
protected:
    void SetUp() override { kpkGenerate(); }
};

TEST(GenerateFromEmpty, ConvergesInTwentyPassesWithTheKnownChanges) {
    clearTables();
    EXPECT_EQ(kpkGenerate(), 24576);
    // Stops the test on a mismatch, since the loop below reads one recorded count per pass. The
    // twentieth count is 0: the pass that changes nothing is the last.
    ASSERT_EQ(kpkLastGeneration.passes, static_cast<int>(changesFromEmpty.size()));
    for (std::size_t pass = 0; pass < changesFromEmpty.size(); ++pass)
        EXPECT_EQ(kpkLastGeneration.changes[pass], changesFromEmpty[pass]) << "pass " << pass + 1;
    EXPECT_TRUE(kpkGenerated);
}

TEST_F(Generate, SetBitTotalsOfTheRealPawnRanks) {
    EXPECT_EQ(bitCount(kpkWhiteToMove, firstPawnIndex, endPawnIndex), 70579);
    EXPECT_EQ(bitCount(kpkBlackToMove, firstPawnIndex, endPawnIndex), 50190);
    // The final table holds just these two ranges: 70579 + 50190 = 120769.
    EXPECT_EQ(bitCount(kpkTable, 0, kpkTableEntries), 120769);
}

TEST_F(Generate, SecondCallChangesNothingInOnePass) {
    // Full copies, because the second call works on the same global arrays.
    const std::vector<Bitboard> wtm(kpkWhiteToMove, kpkWhiteToMove + workingTableSize);
    const std::vector<Bitboard> btm(kpkBlackToMove, kpkBlackToMove + workingTableSize);
    const std::vector<Bitboard> table(kpkTable, kpkTable + kpkTableEntries);
    EXPECT_EQ(kpkGenerate(), 24576);
    EXPECT_EQ(kpkLastGeneration.passes, 1);
    EXPECT_EQ(kpkLastGeneration.changes[0], 0);
    EXPECT_EQ(std::vector<Bitboard>(kpkWhiteToMove, kpkWhiteToMove + workingTableSize), wtm);
    EXPECT_EQ(std::vector<Bitboard>(kpkBlackToMove, kpkBlackToMove + workingTableSize), btm);
    EXPECT_EQ(std::vector<Bitboard>(kpkTable, kpkTable + kpkTableEntries), table);
}

TEST_F(Generate, FinalTableIsTheRealRanksOfBothWorkingTables) {
    for (int k = 0; k < sideEntries; ++k) {
        ASSERT_EQ(kpkTable[k], kpkWhiteToMove[firstPawnIndex + k]) << k;
        ASSERT_EQ(kpkTable[sideEntries + k], kpkBlackToMove[firstPawnIndex + k]) << k;
    }
    // The lowest byte is rank 1 and its lowest bit the a-file: 0xfc sets files c to h on ranks 1
    // and 2, 0xc0 only g and h on ranks 3 to 8.
    EXPECT_EQ(kpkTable[0], 0xc0c0c0c0c0c0fcfc);  // white king a1, pawn a2, white to move
    EXPECT_FALSE(kpkTable[0] & bit(sq("a8")));
    EXPECT_TRUE(kpkTable[0] & bit(sq("h8")));
}

TEST_F(Generate, EntriesThatAreNeverWrittenStayZero) {
    EXPECT_EQ(bitCount(kpkWhiteToMove, 0, firstPawnIndex), 0);
    EXPECT_EQ(bitCount(kpkBlackToMove, 0, firstPawnIndex), 0);
    // With white to move the pawn has not promoted yet; only the black-to-move table has entries
    // for a new queen.
    EXPECT_EQ(bitCount(kpkWhiteToMove, promotionIndex, workingTableSize), 0);
    for (int file = 0; file < pawnFileCount; ++file) {
        const Square q = makeSquare(file, rank8);
        EXPECT_EQ(kpkBlackToMove[kpkIndex(q, q)], 0u) << "white king on the queen's square";
    }
}

TEST_F(Generate, BitsForAKingOnAnOccupiedSquareAreClear) {
    for (int j = firstPawnIndex; j < endPawnIndex; ++j) {
        EXPECT_FALSE(kpkWhiteToMove[j] & bit(pawnOf(j))) << j;
        EXPECT_FALSE(kpkWhiteToMove[j] & bit(whiteKingOf(j))) << j;
        EXPECT_FALSE(kpkBlackToMove[j] & bit(whiteKingOf(j))) << j;
    }
}

TEST_F(Generate, PromotionEntries) {
    // Protected queen: black loses wherever it can stand.
    const Bitboard protectedQueen = kpkBlackToMove[kpkIndex(sq("b7"), sq("a8"))];
    // The white king's square b7 and its eight neighbours, the queen's a8 among them, drop out,
    // which leaves 64 - 9 = 55 bits.
    Bitboard expected = ~Bitboard{0};
    for (const char* s : {"b7", "a8", "a6", "b6", "c6", "a7", "c7", "b8", "c8"})
        expected &= ~bit(sq(s));
    EXPECT_EQ(protectedQueen, expected);

    // Unprotected queen: a black king next to it takes it.
    const Bitboard lonelyQueen = kpkBlackToMove[kpkIndex(sq("a1"), sq("a8"))];
    for (const char* s : {"a7", "b7", "b8"})
        EXPECT_FALSE(lonelyQueen & bit(sq(s))) << s;
    EXPECT_TRUE(lonelyQueen & bit(sq("c7")));
}

// The queen on c8 covers a8, b8, b7 and a6, the king on a5 covers b6, and a7 itself is not
// attacked.
TEST_F(Generate, PromotionIntoStalemateCountsAsAWin) {
    // Ka5 Pc7 - Ka7, white to move: c8=Q leaves black without a move, which
    // the promotion rule does not look at.
    EXPECT_TRUE(kpkWhiteToMove[kpkIndex(sq("a5"), sq("c7"))] & bit(sq("a7")));
}

}  // namespace
