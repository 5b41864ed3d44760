// kpkprobe and a FEN's halfmove clock: the verdict says where the
// fifty-move rule turns the result into a draw, on both sides of the
// boundary that the independent solver's DTZ sets, for the side that wins
// and the side that loses; the JSON keeps its fields and adds
// fifty_move_draw.

#include <gtest/gtest.h>

#include <string>

#include "position/fen.h"
#include "probe_process.h"
#include "support/positions.h"
#include "support/reference_values.h"

namespace {

std::string fenOf(const kpk::Position& p, int clock) {
    kpk::FenPosition f;
    f.position = p;
    char text[kpk::maxFenLength];
    return std::string(text, kpk::writeFen(f, text, clock, 1));
}

}  // namespace

TEST(KpkprobeFiftyMoveRule, TheVerdictAtTheClocksAroundTheBoundary) {
    struct Case {
        const char* what;
        kpk::Position p;
    } cases[] = {
        // Ka1 Rb2 - Kc3: White wins, its longest rook mate.
        {"White to move wins", kpk::threeMen(kpk::white, 0, 18, kpk::Piece::rook, kpk::white, 9)},
        // The same with the colours exchanged, Black to move.
        {"Black to move wins", kpk::threeMen(kpk::black, 42, 56, kpk::Piece::rook, kpk::black, 49)},
        // Kb6 Qa1 - Ka8: Black to move loses.
        {"Black to move loses", kpk::threeMen(kpk::black, 41, 56, kpk::Piece::queen, kpk::white, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(kpk::checkPosition(c.p), kpk::PositionProblem::ok);
        const kpk::Value solved = support::referenceValue(c.p);
        ASSERT_NE(solved.result, 0);
        const std::string category = solved.result > 0 ? "\"category\":\"win\"" : "\"category\":\"loss\"";
        for (const int clock : {100 - solved.dtz, 101 - solved.dtz}) {
            const bool draw = clock + solved.dtz > 100;
            const std::string fen = fenOf(c.p, clock);
            const ProbeResult text = runProbe({fen});
            ASSERT_EQ(text.exitStatus, 0) << text.err;
            const std::string note = "; a draw by the fifty-move rule from the clock of " + std::to_string(clock);
            const std::size_t verdict = text.out.find(" to move ");
            ASSERT_NE(verdict, std::string::npos) << text.out;
            const std::string verdictLine = text.out.substr(verdict, text.out.find('\n', verdict) - verdict);
            EXPECT_EQ(verdictLine.find(note) != std::string::npos, draw) << verdictLine;
            const ProbeResult json = runProbe({"--json", fen});
            ASSERT_EQ(json.exitStatus, 0) << json.err;
            EXPECT_NE(json.out.find(category), std::string::npos) << json.out;
            const std::string flag = draw ? "\"insufficient_material\":false,\"fifty_move_draw\":true,\"moves\""
                                          : "\"insufficient_material\":false,\"fifty_move_draw\":false,\"moves\"";
            EXPECT_NE(json.out.find(flag), std::string::npos) << json.out;
        }
    }
}
