#include <gtest/gtest.h>

#include "tables.h"

namespace {

class Probe : public ::testing::Test {
protected:
    void SetUp() override { kpkGenerate(); }
};

TEST_F(Probe, KnownPositions) {
    const struct {
        Side side;
        const char *whiteKing, *pawn, *blackKing;
        int expected;
    } cases[] = {
        {white, "a1", "a2", "a8", 0},  {white, "a1", "a2", "h8", 1},
        {black, "a1", "a2", "h8", -1}, {white, "a5", "c7", "a7", 1},
        {white, "h1", "h2", "h8", 0},  {white, "h1", "h2", "a8", 1},
        {black, "h1", "h2", "a8", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.side == white ? "white" : "black") + " to move: K" +
                     c.whiteKing + " P" + c.pawn + " - K" + c.blackKing);
        EXPECT_EQ(kpkProbe(c.side, sq(c.whiteKing), sq(c.pawn), sq(c.blackKing)), c.expected);
    }
}

TEST_F(Probe, ReadsTheFinalTableBitForBitWithTheSideSign) {
    for (Side side : {white, black})
        for (int k = 0; k < sideEntries; ++k) {
            const int j = firstPawnIndex + k;
            for (Square bk = 0; bk < squareCount; ++bk) {
                const int won = (kpkTable[side * sideEntries + k] >> bk) & 1;
                ASSERT_EQ(kpkProbe(side, whiteKingOf(j), pawnOf(j), bk), side == white ? won : -won)
                    << "side " << side << " entry " << k << " black king " << bk;
            }
        }
}

TEST_F(Probe, PawnsOnTheEToHFilesAnswerAsTheirMirrorImage) {
    for (Side side : {white, black})
        for (int rank = rank2; rank <= rank7; ++rank)
            for (int file = 4; file < fileCount; ++file)
                for (Square wk = 0; wk < squareCount; ++wk)
                    for (Square bk = 0; bk < squareCount; ++bk) {
                        const Square pawn = makeSquare(file, rank);
                        ASSERT_EQ(kpkProbe(side, wk, pawn, bk),
                                  kpkProbe(side, mirrorFile(wk), mirrorFile(pawn), mirrorFile(bk)))
                            << "side " << side << " K" << squareName(wk) << " P"
                            << squareName(pawn) << " - K" << squareName(bk);
                    }
}

TEST_F(Probe, SideToMoveSignsOverTheWholeTable) {
    for (Side side : {white, black})
        for (Square wk = 0; wk < squareCount; ++wk)
            for (Square pawn = makeSquare(0, rank2); pawn < makeSquare(0, rank8); ++pawn)
                for (Square bk = 0; bk < squareCount; ++bk) {
                    const int r = kpkProbe(side, wk, pawn, bk);
                    ASSERT_TRUE(side == white ? (r == 0 || r == 1) : (r == 0 || r == -1))
                        << "side " << side << " result " << r;
                }
}

}  // namespace
