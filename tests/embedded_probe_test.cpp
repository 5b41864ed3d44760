// The generated C array, compiled in, answers like kpkProbe.

#include <gtest/gtest.h>

#include "bitbase/kpk.h"

using namespace kpk;

// Defined in a C source, so it needs C linkage for the linker to find its unmangled name.
extern "C" int embeddedProbe(int side, int whiteKing, int pawn, int blackKing);

namespace {

// Pawns run from a2 to h7 only, as the entry index counts ranks from the second. Overlapping or
// touching kings are not skipped: both probes must agree there too.
TEST(EmbeddedTable, AnswersLikeTheProbeEverywhere) {
    for (Side side : {white, black})
        for (Square wk = 0; wk < squareCount; ++wk)
            for (Square pawn = makeSquare(0, rank2); pawn < makeSquare(0, rank8); ++pawn)
                for (Square bk = 0; bk < squareCount; ++bk)
                    ASSERT_EQ(embeddedProbe(side, wk, pawn, bk), kpkProbe(side, wk, pawn, bk))
                        << "side " << side << " white king " << wk << " pawn " << pawn
                        << " black king " << bk;
}

}  // namespace
