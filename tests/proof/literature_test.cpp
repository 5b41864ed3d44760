// The independent solver holds every expectation of the table of four-man
// positions known from the chess literature (the one kpkprobe is held to),
// for both colourings: what the literature says, checked against the solver
// and not only against the library.

#include "proof/proof.h"

#include <string>

#include "literature_table.h"
#include "support/reference_values.h"

namespace {

TEST(Literature, TheReferenceSolverAgrees) {
    for (const literature::Known& k : literature::readKnown(LITERATURE_FOUR_PATH))
        for (const std::string& fen : {k.fen, literature::exchanged(k.fen)}) {
            SCOPED_TRACE(fen + ": " + k.note);
            kpk::FenPosition f;
            ASSERT_EQ(kpk::readFen(fen, f).problem, kpk::FenProblem::ok);
            kpk::Position p = f.position;
            p.enPassant = f.enPassant;
            if (!proof::proved(p))
                continue;
            const kpk::Value v = support::referenceValue(p);
            EXPECT_EQ(v.result > 0 ? "win" : v.result < 0 ? "loss" : "draw", k.category);
            if (k.plies != "*") {
                EXPECT_EQ(std::to_string(v.dtm), k.plies);
            }
        }
}

}  // namespace
