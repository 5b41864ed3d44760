// An engine that probes from the constructor of a global object of its own,
// before main: the library has no state that needs initialising at run time,
// so the first probe, the first depth lookup and the first ranked moves work
// whatever the order in which the program's globals are constructed.

#include <gtest/gtest.h>

#include <kpk/kpk.h>
#include <kpk/kpk_c.h>

namespace {

struct EarlyAnswers {
    int probe, board, boardFromC, depthResult, depthPlies, inlinedPlies, moveCount, bestAfterResult,
        bestAfterPlies;
    EarlyAnswers() {
        probe = kpkProbe(kpk::white, 0, 8, 63);            // Ka1 Pa2 - Kh8, White to move: wins
        board = kpkProbeBoard(kpk::black, kpk::black, 56, 48, 7);  // the same, colours swapped
        boardFromC = kpk_probe_board(KPK_WHITE, KPK_WHITE, 0, 8, 56);  // Ka1 Pa2 - Ka8: a draw
        kpk::Position p;  // Kh6 Qg6 - Kh8, White to move: mate in one
        p.sideToMove = kpk::white;
        p.whiteKing = 47;
        p.blackKing = 63;
        p.menCount = 1;
        p.men[0] = kpk::Man{kpk::Piece::queen, kpk::white, 46};
        const kpk::Value d = kpk::probeValue(p);
        depthResult = d.result;
        depthPlies = d.dtm;
        inlinedPlies = kpk::probeStored(p).dtm;
        kpk::RankedMove moves[kpk::maxMoves];
        moveCount = kpk::rankedMoves(p, moves);
        bestAfterResult = moves[0].after.result;
        bestAfterPlies = moves[0].after.dtm;
    }
};

const EarlyAnswers early;

TEST(StaticConstructor, EveryFirstUseBeforeMainAnswersRight) {
    EXPECT_EQ(early.probe, 1);
    EXPECT_EQ(early.board, 1);
    EXPECT_EQ(early.boardFromC, 0);
    EXPECT_EQ(early.depthResult, 1);
    EXPECT_EQ(early.depthPlies, 1);
    EXPECT_EQ(early.inlinedPlies, 1);
    EXPECT_GT(early.moveCount, 0);
    EXPECT_EQ(early.bestAfterResult, -1);  // the best move mates: Black is mated at once
    EXPECT_EQ(early.bestAfterPlies, 0);
    EXPECT_EQ(kpkSelfCheck(), 1);
}

}  // namespace
