// The King and Pawn versus King bitbase and the depth tables answer every
// position with White holding the pawn alike: won, drawn or lost.

#include <gtest/gtest.h>

#include "bitbase/kpk.h"
#include "proof/proof.h"

namespace {

using namespace proof;

TEST(Bitbase, AgreesWithDepthToMate) {
    Failures failures;
    long compared = 0;
    forEachLegal({ref::Man::pawn, ref::white}, [&](const ref::Placement& p) {
        const int probed = kpkProbe(p.side, p.whiteKing, p.square, p.blackKing);
        const kpk::Dtm d = kpk::depthToMate(toLibrary(p));
        ++compared;
        if (probed != d.result)
            failures.add(p, "kpkProbe " + std::to_string(probed) + ", depthToMate " + show(d));
    });
    EXPECT_EQ(compared, 331352);
    EXPECT_EQ(failures.count(), 0) << failures.report();
}

}  // namespace
