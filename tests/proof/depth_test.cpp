// Every placement of every ending, both colours, both sides to move: the
// library's position check and depth to mate against the reference solver.

#include <gtest/gtest.h>

#include "proof/proof.h"

namespace {

using namespace proof;

class EveryPosition : public ::testing::TestWithParam<ref::Ending> {};

// Failures are collected instead of stopping at the first, so the report can show both wrongly
// accepted and wrongly rejected placements of an ending.
TEST_P(EveryPosition, LegalWhereTheReferenceSaysSo) {
    Failures failures;
    forEachPlacement(GetParam(), [&](const ref::Placement& p) {
        const bool accepted = kpk::checkPosition(toLibrary(p)) == kpk::PositionProblem::ok;
        if (accepted != ref::isLegal(p))
            failures.add(p, accepted ? "accepted, but cannot occur in a game"
                                     : "rejected, but legal");
    });
    EXPECT_EQ(failures.count(), 0) << failures.report();
}

TEST_P(EveryPosition, DepthToMateAgreesWithTheReference) {
    Failures failures;
    long compared = 0;
    forEachLegal(GetParam(), [&](const ref::Placement& p) {
        const ref::Value expected = ref::value(p);
        const kpk::Dtm got = kpk::depthToMate(toLibrary(p));
        ++compared;
        // Written as a negated equality with the reference value on the left, so the comparison
        // between the two types needs only that one operator.
        if (!(expected == got))
            failures.add(p, "library " + show(got) + ", reference " + show(expected));
    });
    // Without this count, a walk that visited too few placements could pass with no failures.
    EXPECT_EQ(compared, ref::summary(GetParam()).legal);
    EXPECT_EQ(failures.count(), 0) << failures.report();
}

// Each ending in ref::endings becomes its own instance of both tests, named by testName.
INSTANTIATE_TEST_SUITE_P(Endings, EveryPosition, ::testing::ValuesIn(ref::endings), testName);

}  // namespace
