// A process whose first use of the bitbase is kpkProbe: the probe generates
// the tables once and afterwards only reads them.

#include <gtest/gtest.h>

#include "tables.h"

namespace {

TEST(LazyProbe, FirstProbeGeneratesOnceAndLaterProbesReadTheTable) {
    ASSERT_FALSE(kpkGenerated);
    ASSERT_EQ(bitCount(kpkTable, 0, kpkTableEntries), 0);

    EXPECT_EQ(kpkProbe(white, sq("a1"), sq("a2"), sq("h8")), 1);
    EXPECT_TRUE(kpkGenerated);
    EXPECT_EQ(bitCount(kpkTable, 0, kpkTableEntries), 120769);
    EXPECT_EQ(kpkSelfCheck(), 1);

    // Every legal placement on both wings, both sides to move, answers as the
    // working tables say.
    int compared = 0;
    for (Side side : {white, black})
        for (Square wk = 0; wk < squareCount; ++wk)
            for (Square pawn = makeSquare(0, rank2); pawn < makeSquare(0, rank8); ++pawn)
                for (Square bk = 0; bk < squareCount; ++bk) {
                    const bool checked = (pawnAttacks(pawn) & bit(bk)) != 0;
                    if (wk == pawn || bk == pawn || wk == bk || withinOneStep(wk, bk) ||
                        (side == white && checked))
                        continue;
                    const int m = fileOf(pawn) > fileD ? fileH : 0;
                    const Bitboard* working = side == white ? kpkWhiteToMove : kpkBlackToMove;
                    const int won = (working[kpkIndex(wk ^ m, pawn ^ m)] >> (bk ^ m)) & 1;
                    ASSERT_EQ(kpkProbe(side, wk, pawn, bk), side == white ? won : -won)
                        << "side " << side << " K" << squareName(wk) << " P" << squareName(pawn)
                        << " - K" << squareName(bk);
                    ++compared;
                }
    EXPECT_EQ(compared, 2 * (84012 + 81664));

    // A later probe reads the table as it stands: another generation would
    // have put this bit back.
    const FlippedBit flip(kpkTable, kpkTableEntry(white, sq("a1"), sq("a2")), sq("h8"));
    EXPECT_EQ(kpkProbe(white, sq("a1"), sq("a2"), sq("h8")), 0);
    EXPECT_EQ(kpkProbe(white, sq("h1"), sq("h2"), sq("a8")), 0);  // the mirror image
}

}  // namespace
