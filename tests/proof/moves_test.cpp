// The library's move lists against the reference's moves: legalMoves in its
// documented order, and rankedMoves with the value after each move, best
// first.

#include <gtest/gtest.h>

#include <algorithm>

#include "proof/proof.h"

namespace {

using namespace proof;

int promotionOrder(ref::Man m) {
    switch (m) {
    case ref::Man::queen:
        return 0;
    case ref::Man::rook:
        return 1;
    case ref::Man::bishop:
        return 2;
    case ref::Man::knight:
        return 3;
    default:
        return -1;
    }
}

// The order of legalMoves: from square, to square, promotion queen first.
bool listedBefore(const ref::Move& a, const ref::Move& b) {
    if (a.from != b.from)
        return a.from < b.from;
    if (a.to != b.to)
        return a.to < b.to;
    return promotionOrder(a.promotion) < promotionOrder(b.promotion);
}

// How good a move is for the side making it, smaller better: wins by
// ascending plies, then draws, then losses by descending plies. after is the
// value for the opponent.
long merit(const kpk::Dtm& after) {
    constexpr long band = 1000;
    if (after.result < 0)
        return after.plies;
    if (after.result == 0)
        return band;
    return 3 * band - after.plies;
}

std::string list(const kpk::RankedMove* moves, int n) {
    std::string text;
    for (int k = 0; k < n; ++k)
        text.append(k == 0 ? "" : ", ")
            .append(show(toReference(moves[k].move)))
            .append(" ")
            .append(show(moves[k].after));
    return text;
}

// Checks the two lists of p against the reference's moves.
void checkLists(const ref::Placement& p, Failures& failures) {
    ref::Move expected[ref::maxMoves];
    const int n = ref::legalMoves(p, expected);
    const kpk::Position position = toLibrary(p);

    kpk::Move listed[kpk::maxMoves];
    const int listedCount = kpk::legalMoves(position, listed);
    bool same = listedCount == n;
    for (int k = 0; same && k < n; ++k)
        same = toReference(listed[k]) == expected[k];
    if (!same) {
        std::string text = "legalMoves gives";
        for (int k = 0; k < listedCount; ++k)
            text.append(" ").append(show(toReference(listed[k])));
        text += "; the legal moves are";
        for (int k = 0; k < n; ++k)
            text.append(" ").append(show(expected[k]));
        failures.add(p, text);
        return;
    }

    kpk::RankedMove ranked[kpk::maxMoves];
    const int rankedCount = kpk::rankedMoves(position, ranked);
    std::string fault = rankedCount == n ? "" : "not the legal moves";
    // Each listed move is a legal one, and none comes twice.
    bool seen[ref::maxMoves] = {};
    for (int k = 0; fault.empty() && k < n; ++k) {
        const ref::Move m = toReference(ranked[k].move);
        const ref::Move* found = std::lower_bound(expected, expected + n, m, listedBefore);
        if (found == expected + n || !(*found == m) || seen[found - expected])
            fault = "not the legal moves";
        else
            seen[found - expected] = true;
    }
    for (int k = 0; fault.empty() && k < n; ++k) {
        const ref::Placement after = ref::play(p, toReference(ranked[k].move));
        const kpk::Dtm value = kpk::depthToMate(toLibrary(after));
        if (!(value.result == ranked[k].after.result && value.plies == ranked[k].after.plies))
            fault = show(toReference(ranked[k].move)) + " leads to a position " + show(value);
        if (k == 0 || !fault.empty())
            continue;
        const long previous = merit(ranked[k - 1].after), current = merit(ranked[k].after);
        if (previous > current ||
            (previous == current &&
             !listedBefore(toReference(ranked[k - 1].move), toReference(ranked[k].move))))
            fault = "out of order at " + show(toReference(ranked[k].move));
    }
    if (!fault.empty())
        failures.add(p, "rankedMoves " + fault + ": " +
                            list(ranked, std::min(rankedCount, kpk::maxMoves)));
}

// Every position with a pawn, and a fixed sample of the others: every
// seventh legal position in index order, spread over every square of the
// man and every pair of king squares.
constexpr long pawnlessSpacing = 7;

class MoveLists : public ::testing::TestWithParam<ref::Ending> {};

TEST_P(MoveLists, AreTheLegalMovesRankedBestFirst) {
    const long spacing = GetParam().man == ref::Man::pawn ? 1 : pawnlessSpacing;
    Failures failures;
    long visited = 0;
    forEachLegal(GetParam(), [&](const ref::Placement& p) {
        if (visited++ % spacing == 0)
            checkLists(p, failures);
    });
    EXPECT_EQ(failures.count(), 0) << failures.report();
}

INSTANTIATE_TEST_SUITE_P(Endings, MoveLists, ::testing::ValuesIn(ref::endings), testName);

}  // namespace
