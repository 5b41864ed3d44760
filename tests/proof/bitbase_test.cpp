// The King and Pawn versus King bitbase and the reference solver answer
// every position with White holding the pawn alike: won, drawn or lost.

#include "bitbase/kpk.h"
#include "proof/proof.h"

namespace {

using namespace proof;

TEST(Bitbase, AgreesWithTheReference) {
    ref::Ending e;
    ASSERT_TRUE(ref::parseEnding("KPvK", e));
    Failures failures;
    long compared = 0;
    ref::forEachLegal(e, [&](const ref::Placement& p) {
        const int probed = kpkProbe(p.side, p.whiteKing, p.squares[0], p.blackKing);
        const ref::Value v = ref::value(p);
        ++compared;
        if (probed != v.result)
            failures.add(toLibrary(p), "kpkProbe " + std::to_string(probed) + ", reference " + show(v));
    });
    EXPECT_EQ(compared, 331352);
    EXPECT_EQ(failures.count(), 0) << failures.report();
}

}  // namespace
