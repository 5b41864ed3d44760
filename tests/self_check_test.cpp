/*
 * Checks that kpkSelfCheck accepts generated tables and notices a single wrong bit, but only where
 * the entry stands for a placement that can occur. Both tests use the process-wide tables, so each
 * generates them first, and a damaged bit is put back before the next check.
 */
#include <gtest/gtest.h>

#include "tables.h"

namespace {

TEST(SelfCheck, PassesOnGeneratedTables) {
    kpkGenerate();
    EXPECT_EQ(kpkSelfCheck(), 1);
}

TEST(SelfCheck, OneFlippedBitFailsItExactlyWhereThePlacementCounts) {
    kpkGenerate();
    // The pawn on c4 attacks b5 and d5, and a2 and b2 touch a1. With d5, Black to move is a legal
    // check and expects 0, while White to move cannot occur and expects 1.
    const int workingIndex = kpkIndex(sq("a1"), sq("c4"));
    const struct {
        const char* what;
        Bitboard* table;
        int index;
        Square blackKing;
        int expected;
    } cases[] = {
        {"white to move, legal", kpkWhiteToMove, kpkIndex(sq("a1"), sq("a2")), sq("h8"), 0},
        {"black to move, legal", kpkBlackToMove, kpkIndex(sq("a1"), sq("a2")), sq("h8"), 0},
        {"black to move, in check by the pawn", kpkBlackToMove, workingIndex, sq("d5"), 0},
        {"black to move, in check from the a-file pawn", kpkBlackToMove,
         kpkIndex(sq("h1"), sq("a4")), sq("b5"), 0},
        {"white to move, black in check", kpkWhiteToMove, workingIndex, sq("d5"), 1},
        {"white to move, black in check from the far side", kpkWhiteToMove, workingIndex,
         sq("b5"), 1},
        {"kings next to each other", kpkWhiteToMove, workingIndex, sq("b2"), 1},
        {"kings next to each other, black to move", kpkBlackToMove, workingIndex, sq("a2"), 1},
        {"black king on the pawn", kpkBlackToMove, workingIndex, sq("c4"), 1},
        {"white king on the pawn", kpkWhiteToMove, kpkIndex(sq("c4"), sq("c4")), sq("h8"), 1},
        {"rank-0 entry", kpkWhiteToMove, 5, sq("h8"), 1},
        {"rank-0 entry, black to move", kpkBlackToMove, 200, sq("e5"), 1},
        {"rank-7 entry", kpkWhiteToMove, 1800, sq("h8"), 1},
        {"promotion entry", kpkBlackToMove, kpkIndex(sq("a1"), sq("d8")), sq("h5"), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The flip ends with the loop body, so damage does not add up across cases.
        const FlippedBit flip(c.table, c.index, c.blackKing);
        EXPECT_EQ(kpkSelfCheck(), c.expected);
    }
    // Fails if a flip was left behind.
    EXPECT_EQ(kpkSelfCheck(), 1);
}

}  // namespace
