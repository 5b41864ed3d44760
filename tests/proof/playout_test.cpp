// Play-outs: from won positions of every ending that has wins, both sides
// play the first of rankedMoves until the game ends. It must end in
// checkmate after exactly the plies that depthToMate announced.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "proof/proof.h"

namespace {

using namespace proof;

constexpr long samplesPerEnding = 300;

// Every won position in index order at an even spacing, and the first few
// of the longest wins.
std::vector<ref::Placement> sample(const ref::Ending& e) {
    constexpr int longestKept = 4;
    const ref::Summary& s = ref::summary(e);
    const long spacing = std::max(1L, s.wins / samplesPerEnding);
    std::vector<ref::Placement> chosen;
    long wins = 0;
    int longest = 0;
    forEachLegal(e, [&](const ref::Placement& p) {
        const ref::Value v = ref::value(p);
        if (v.result != 1)
            return;
        const bool isLongest = v.plies == s.longestWin && longest < longestKept;
        longest += isLongest ? 1 : 0;
        if (wins++ % spacing == 0 || isLongest)
            chosen.push_back(p);
    });
    return chosen;
}

// Plays p out; returns what went wrong, or nothing.
std::string playOut(const ref::Placement& start) {
    const kpk::Dtm announced = kpk::depthToMate(toLibrary(start));
    std::string fault = "announced " + show(announced);
    if (announced.result != 1)
        return fault;
    std::string game = "; the game:";
    ref::Placement p = start;
    for (int ply = 0;; ++ply) {
        kpk::RankedMove moves[kpk::maxMoves];
        const int n = kpk::rankedMoves(toLibrary(p), moves);
        if (n == 0 && ply == announced.plies && ref::inCheck(p))
            return "";
        if (n == 0 || ply >= announced.plies) {
            fault += n > 0               ? ", no checkmate then"
                     : ref::inCheck(p) ? ", checkmate"
                                       : ", stalemate";
            fault += " after ";
            fault += std::to_string(ply);
            fault += " plies";
            return fault + game;
        }
        const ref::Move m = toReference(moves[0].move);
        game += " ";
        game += show(m);
        p = ref::play(p, m);
    }
}

class PlayOut : public ::testing::TestWithParam<ref::Ending> {};

TEST_P(PlayOut, EndsInCheckmateAfterTheAnnouncedPlies) {
    const std::vector<ref::Placement> starts = sample(GetParam());
    ASSERT_GE(static_cast<long>(starts.size()), samplesPerEnding);
    Failures failures;
    for (const ref::Placement& p : starts) {
        const std::string fault = playOut(p);
        if (!fault.empty())
            failures.add(p, fault);
    }
    EXPECT_EQ(failures.count(), 0) << failures.report();
}

// The endings in which the side with the man can win.
const ref::Ending winnable[] = {
    {ref::Man::pawn, ref::white}, {ref::Man::pawn, ref::black}, {ref::Man::rook, ref::white},
    {ref::Man::rook, ref::black}, {ref::Man::queen, ref::white}, {ref::Man::queen, ref::black},
};

INSTANTIATE_TEST_SUITE_P(Endings, PlayOut, ::testing::ValuesIn(winnable), testName);

}  // namespace
