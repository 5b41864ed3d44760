// One move deep on every position: the library's depths obey the minimax rule
// over the reference's moves. Together with the checkmates at depth 0 this
// proves the library's table by itself, whatever the reference's depths.

#include <gtest/gtest.h>

#include "proof/minimax.h"

namespace {

using namespace proof;

kpk::Dtm libraryValue(const ref::Placement& p) { return kpk::depthToMate(toLibrary(p)); }

class OneMoveDeep : public ::testing::TestWithParam<ref::Ending> {};

// From a position won in n plies some move reaches a position lost in n - 1
// and none one lost sooner; from one lost in n > 0 every move reaches a
// position won in at most n - 1 and some move one won in exactly n - 1; depth
// 0 is checkmate and every checkmate has depth 0; from a draw no move reaches
// a lost position and, unless it is stalemate, some move reaches a draw.
TEST_P(OneMoveDeep, LibraryDepthsObeyMinimax) {
    Failures failures;
    std::string fault;
    forEachLegal(GetParam(), [&](const ref::Placement& p) {
        if (!obeysMinimax(p, libraryValue(p), libraryValue, fault))
            failures.add(p, "library " + fault);
    });
    EXPECT_EQ(failures.count(), 0) << failures.report();
}

INSTANTIATE_TEST_SUITE_P(Endings, OneMoveDeep, ::testing::ValuesIn(ref::endings), testName);

}  // namespace
