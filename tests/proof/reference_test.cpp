// Every legal position of every ending of up to four men, in both colour
// orders and with either side to move: the library's result, depth to mate
// and DTZ against the independent solver's.

#include "proof/proof.h"

namespace {

using namespace proof;

TEST(Reference, EveryPositionOfEveryEnding) {
    buildTables(provedEndings());
    int longestZeroing = 0;  // the longest DTZ of a four-man win
    for (const ref::Ending& e : provedEndings()) {
        SCOPED_TRACE(ref::name(e));
        const ref::Table& table = ref::solve(e);
        Failures failures;
        std::atomic<long> compared{0};
        std::atomic<int> longest{0};
        inParallel(ref::placementCount(e), [&](std::size_t begin, std::size_t end) {
            long n = 0;
            int most = 0;
            for (std::size_t i = begin; i < end; ++i) {
                const ref::Placement p = ref::placementAt(e, i);
                if (!ref::isLegal(p))
                    continue;
                ++n;
                const ref::Value expected = ref::atIndex(table, i);
                const kpk::Position q = toLibrary(p);
                const kpk::Value v = kpk::probeValue(q);
                if (v.result != expected.result || v.dtm != expected.dtm || v.dtz != expected.dtz)
                    failures.add(q, "library " + show(v) + ", reference " + show(expected));
                if (v.result > 0)
                    most = std::max(most, v.dtz);
            }
            compared += n;
            for (int seen = longest; most > seen && !longest.compare_exchange_weak(seen, most);) {
            }
        });
        EXPECT_GT(compared.load(), 0);
        EXPECT_EQ(failures.count(), 0) << failures.report();
        if (e.count == 2)
            longestZeroing = std::max(longestZeroing, longest.load());
    }
    // No four-man win needs more than fifty moves to its next capture or
    // pawn move, so the fifty-move rule never turns one into a draw.
    EXPECT_LE(longestZeroing, 100);
}

}  // namespace
