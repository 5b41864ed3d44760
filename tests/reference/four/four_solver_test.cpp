// Known facts of the endings of up to four men, and the solver's values
// against a search one move deep from the values of the positions after.

#include "four_solver.h"
#include "reference/dtm_solver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>
#include <memory>

namespace four = reference::four;
using four::Man;

namespace {

four::Ending ending(const char* text) {
    four::Ending e;
    EXPECT_TRUE(four::parseEnding(text, e)) << text;
    return e;
}

four::Placement place(const char* text, int side, int wk, int bk, int s0 = 0, int s1 = 0) {
    four::Placement p;
    p.ending = ending(text);
    p.side = side;
    p.whiteKing = wk;
    p.blackKing = bk;
    p.squares[0] = s0;
    p.squares[1] = s1;
    return p;
}

constexpr int sq(char file, int rank) { return (rank - 1) * 8 + (file - 'a'); }

// The value of p worked out from the values after each of its moves.
four::Value searched(const four::Placement& p) {
    four::Move moves[four::maxMoves];
    const int n = four::legalMoves(p, moves);
    if (n == 0)
        return four::inCheck(p) ? four::Value{-1, 0, 0} : four::Value{};
    int best = -1;
    int fastest = INT_MAX, soonest = INT_MAX, slowest = 0, latest = 0;
    for (int k = 0; k < n; ++k) {
        const four::Placement q = four::play(p, moves[k]);
        const four::Value after = four::value(q);
        // A capture changes the number of men; a pawn move leaves a pawn's
        // square empty that no other man can have left.
        bool pawnMoved = false;
        for (int i = 0; i < p.ending.count; ++i)
            if (p.ending.men[i].man == Man::pawn && p.squares[i] == moves[k].from)
                pawnMoved = true;
        const bool zeroing = q.ending.count != p.ending.count || pawnMoved;
        best = std::max(best, -after.result);
        if (after.result == -1) {
            fastest = std::min(fastest, after.dtm + 1);
            soonest = std::min(soonest, zeroing ? 1 : after.dtz + 1);
        } else if (after.result == 1) {
            slowest = std::max(slowest, after.dtm + 1);
            latest = std::max(latest, zeroing ? 1 : after.dtz + 1);
        }
    }
    if (best == 1)
        return {1, fastest, soonest};
    if (best == 0)
        return {};
    return {-1, slowest, latest};
}

void expectValue(const four::Value& v, int result, int dtm, int dtz) {
    EXPECT_EQ(v.result, result);
    EXPECT_EQ(v.dtm, dtm);
    EXPECT_EQ(v.dtz, dtz);
}

// Every stride-th legal placement of the ending against the search one move deep.
void expectConsistent(const char* text, std::size_t stride) {
    const four::Ending e = ending(text);
    const four::Table& t = four::solve(e);
    long checked = 0;
    for (std::size_t x = 0; x < t.size; x += stride) {
        const four::Placement p = four::placementAt(e, x);
        if (!four::isLegal(p))
            continue;
        const four::Value v = four::atIndex(t, x);
        const four::Value s = searched(p);
        ASSERT_TRUE(v.result == s.result && v.dtm == s.dtm && v.dtz == s.dtz)
            << four::fen(p) << ": stored " << v.result << " " << v.dtm << " " << v.dtz
            << ", searched " << s.result << " " << s.dtm << " " << s.dtz;
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

}  // namespace

TEST(FourNames, RoundTrip) {
    const std::vector<four::Ending> all = four::allEndings();
    EXPECT_EQ(all.size(), 66u);
    for (const four::Ending& e : all) {
        four::Ending back;
        ASSERT_TRUE(four::parseEnding(four::name(e), back)) << four::name(e);
        EXPECT_EQ(four::name(back), four::name(e));
    }
    four::Ending e;
    EXPECT_TRUE(four::parseEnding("KNQvK", e));
    EXPECT_EQ(four::name(e), "KQNvK");
    EXPECT_EQ(e.men[0].man, Man::queen);
    EXPECT_TRUE(four::parseEnding("KvKNN", e));
    EXPECT_EQ(e.men[1].owner, four::black);
    for (const char* bad : {"", "K", "KQK", "QvK", "KvQ", "KQRBvK", "KQvKRB", "KXvK", "kqvk", "KQvKv"})
        EXPECT_FALSE(four::parseEnding(bad, e)) << bad;
}

TEST(FourRules, LegalPlacements) {
    // Kings apart: 64 * 63 squares less the 420 pairs of neighbours, each side to move.
    EXPECT_EQ(four::summarize(ending("KvK")).legal, 2 * (64 * 63 - 420));
    EXPECT_EQ(four::summarize(ending("KQvK")).legal, 368452);
    EXPECT_EQ(four::summarize(ending("KRvK")).legal, 399112);
    long counted = 0;
    four::forEachLegal(ending("KQvK"), [&](const four::Placement&) { ++counted; });
    EXPECT_EQ(counted, 368452);
}

TEST(FourRules, MovesAndFen) {
    // White: Ke1, pawn e2; black: Kh8, pawn d4. The double push allows d4xe3.
    four::Placement p = place("KPvKP", four::white, sq('e', 1), sq('h', 8), sq('e', 2), sq('d', 4));
    ASSERT_TRUE(four::isLegal(p));
    four::Move moves[four::maxMoves];
    const int n = four::legalMoves(p, moves);
    EXPECT_EQ(n, 6);  // the king to d1, d2, f1 or f2; the pawn to e3 or e4
    const four::Placement q = four::play(p, {sq('e', 2), sq('e', 4)});
    EXPECT_EQ(q.enPassant, sq('e', 3));
    EXPECT_EQ(four::fen(q), "7k/8/8/8/3pP3/8/8/4K3 b - e3 0 1");
    EXPECT_TRUE(four::isLegal(q));
    const int m = four::legalMoves(q, moves);
    bool takes = false;
    for (int k = 0; k < m; ++k)
        if (moves[k].from == sq('d', 4) && moves[k].to == sq('e', 3))
            takes = true;
    EXPECT_TRUE(takes);
    const four::Placement r = four::play(q, {sq('d', 4), sq('e', 3)});
    EXPECT_EQ(four::name(r.ending), "KvKP");
    EXPECT_EQ(r.squares[0], sq('e', 3));
}

TEST(FourDepths, KingAndQueen) {
    const four::Ending e = ending("KQvK");
    const four::Summary s = four::summarize(e);
    EXPECT_EQ(s.longestDtm, 19);  // mate in ten moves
    EXPECT_EQ(s.wins + s.losses + s.draws, s.legal);
    // Nothing zeroes in KQvK but the capture of the queen, which only draws.
    const four::Table& t = four::solve(e);
    for (std::size_t x = 0; x < t.size; ++x) {
        const four::Value v = four::atIndex(t, x);
        ASSERT_EQ(v.dtz, v.dtm) << four::fen(four::placementAt(e, x));
    }
}

TEST(FourDepths, KingAndRook) { EXPECT_EQ(four::summarize(ending("KRvK")).longestDtm, 31); }

TEST(FourDepths, BishopAndKnight) {
    const four::Summary s = four::summarize(ending("KBNvK"));
    EXPECT_EQ(s.longestDtm, 65);  // mate in 33 moves
}

TEST(FourDepths, QueenAgainstRook) {
    const four::Summary s = four::summarize(ending("KQvKR"));
    EXPECT_EQ(s.longestDtm, 69);  // mate in 35 moves
}

TEST(FourDepths, TwoKnightsForceNothing) {
    // Two knights mate only a king that stands ready for it: mate in one, or
    // a king whose every move walks into mate.
    const four::Summary s = four::summarize(ending("KNNvK"));
    EXPECT_GT(s.wins, 0);
    EXPECT_LE(s.longestDtm, 3);
    const four::Summary b = four::summarize(ending("KvKNN"));
    EXPECT_GT(b.wins, 0);
    EXPECT_LE(b.longestDtm, 3);
}

TEST(FourDepths, ZeroingInOne) {
    // Ka1, Qd1 against Kh8, Rd8: the queen takes the rook and mates later.
    const four::Value take = four::value(place("KQvKR", four::white, sq('a', 1), sq('h', 8), sq('d', 1), sq('d', 8)));
    EXPECT_EQ(take.result, 1);
    EXPECT_EQ(take.dtz, 1);
    EXPECT_GT(take.dtm, 1);
    // Kd7, pawn e6 against Kh8: e7 and the pawn queens.
    const four::Value push = four::value(place("KPvK", four::white, sq('d', 7), sq('h', 8), sq('e', 6)));
    EXPECT_EQ(push.result, 1);
    EXPECT_EQ(push.dtz, 1);
    // Checkmated: Kh8 against Kf7 and Qg7 (protected).
    expectValue(four::value(place("KQvK", four::black, sq('f', 6), sq('h', 8), sq('g', 7))), -1, 0, 0);
}

TEST(FourEnPassant, ChangesResults) {
    // Every placement just after a white double push with a black pawn
    // beside the pawn: the capture en passant can only help black, and in
    // some placements it changes the result.
    const four::Table& t = four::solve(ending("KPvKP"));
    long changed = 0, seen = 0;
    std::string example;
    for (int file = 0; file < 8; ++file)
        for (int side : {-1, 1}) {
            if (file + side < 0 || file + side > 7)
                continue;
            for (int wk = 0; wk < 64; ++wk)
                for (int bk = 0; bk < 64; ++bk) {
                    const four::Placement before =
                        place("KPvKP", four::white, wk, bk, sq(static_cast<char>('a' + file), 2),
                              sq(static_cast<char>('a' + file + side), 4));
                    if (!four::isLegal(before))
                        continue;
                    four::Move moves[four::maxMoves];
                    const int n = four::legalMoves(before, moves);
                    const four::Move push{before.squares[0], before.squares[0] + 16};
                    bool legal = false;
                    for (int k = 0; k < n; ++k)
                        legal = legal || (moves[k].from == push.from && moves[k].to == push.to);
                    if (!legal)
                        continue;
                    const four::Placement after = four::play(before, push);
                    ASSERT_EQ(after.enPassant, push.from + 8) << four::fen(after);
                    ++seen;
                    four::Placement stored = after;
                    stored.enPassant = -1;
                    const four::Value with = four::value(after), without = four::at(t, stored);
                    EXPECT_GE(with.result, without.result) << four::fen(after);
                    if (with.result != without.result && ++changed == 1)
                        example = four::fen(after);
                }
        }
    EXPECT_GT(seen, 0);
    EXPECT_GT(changed, 0);
    std::printf("en passant changes the result of %ld of %ld placements, such as %s\n", changed, seen,
                example.c_str());
}

// Each test runs in a process of its own under ctest, solving what it needs:
// the pawn endings with promotions and en passant are left to the slow check
// of every ending below and to the en passant test.
TEST(FourConsistency, OneMoveDeep) {
    expectConsistent("KPvK", 1);
    expectConsistent("KvKP", 1);
    expectConsistent("KQvKR", 101);
}

TEST(FourColours, FlipReadsAsSolved) {
    // KvKBN is read through KBNvK with the colours exchanged; solved as it
    // stands it must give the same values everywhere.
    const four::Ending e = ending("KvKBN");
    const std::unique_ptr<four::Table> direct = four::solveAsItStands(e);
    const four::Table& read = four::solve(e);
    ASSERT_NE(read.flipOf, nullptr);
    for (std::size_t x = 0; x < read.size; ++x) {
        const four::Value a = four::atIndex(*direct, x), b = four::atIndex(read, x);
        ASSERT_TRUE(a.result == b.result && a.dtm == b.dtm && a.dtz == b.dtz) << four::fen(four::placementAt(e, x));
    }
}

// The slow checks, for a run by hand (--gtest_also_run_disabled_tests).
TEST(FourColours, DISABLED_FlipReadsAsSolvedWithFourMen) {
    for (const char* text : {"KvKQR", "KPvKN", "KRvKQ"}) {
        const four::Ending e = ending(text);
        const std::unique_ptr<four::Table> direct = four::solveAsItStands(e);
        const four::Table& read = four::solve(e);
        ASSERT_NE(read.flipOf, nullptr);
        for (std::size_t x = 0; x < read.size; ++x) {
            const four::Value a = four::atIndex(*direct, x), b = four::atIndex(read, x);
            ASSERT_TRUE(a.result == b.result && a.dtm == b.dtm && a.dtz == b.dtz)
                << four::fen(four::placementAt(e, x));
        }
    }
}

TEST(FourConsistency, DISABLED_EveryEndingOneMoveDeep) {
    for (const four::Ending& e : four::allEndings())
        expectConsistent(four::name(e).c_str(), e.count == 2 ? 211 : 1);
}

TEST(FourThreeMen, AgreesWithTheThreeManSolver) {
    // The three-man endings against the project's older solver of them,
    // written apart from this one: the same results and depths to mate.
    namespace three = reference::dtm;
    for (const four::Ending& e : four::allEndings()) {
        if (e.count > 1)
            continue;
        const four::Table& t = four::solve(e);
        long compared = 0;
        for (std::size_t x = 0; x < t.size; ++x) {
            const four::Placement p = four::placementAt(e, x);
            three::Placement q;
            q.side = p.side;
            q.whiteKing = p.whiteKing;
            q.blackKing = p.blackKing;
            if (e.count == 1) {
                q.man = static_cast<three::Man>(static_cast<int>(e.men[0].man) + 1);
                q.owner = e.men[0].owner;
                q.square = p.squares[0];
            }
            ASSERT_EQ(four::isLegal(p), three::isLegal(q)) << four::fen(p);
            if (!four::isLegal(p))
                continue;
            const four::Value a = four::atIndex(t, x);
            const three::Value b = three::value(q);
            ASSERT_TRUE(a.result == b.result && a.dtm == b.plies)
                << four::fen(p) << ": " << a.result << " " << a.dtm << " against " << b.result << " " << b.plies;
            ++compared;
        }
        EXPECT_GT(compared, 0) << four::name(e);
    }
}
