// Positions with results and depths known from the chess literature, each
// with either colour holding the material, answered by kpkprobe.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "chess_text.h"
#include "json.h"
#include "literature_table.h"
#include "probe_process.h"

namespace {

using literature::Known;

std::vector<Known> readKnown() { return literature::readKnown(LITERATURE_PATH); }

}  // namespace

// All positions go through one kpkprobe run, and answers are matched to queries purely by order,
// so the loop that builds the input and the loop that reads the output must visit the same
// positions in the same sequence.
TEST(Literature, KnownResultsAndDepths) {
    const std::vector<Known> known = readKnown();
    // An unreadable table gives an empty vector, and the loops below would then pass without
    // checking anything.
    ASSERT_GE(known.size(), 20u);
    std::string input;
    for (const Known& k : known)
        input += k.fen + "\n" + text::exchangeColours(k.fen) + "\n";
    const ProbeResult r = runProbe({"--json"}, input);
    ASSERT_EQ(r.exitStatus, 0) << r.out;

    std::istringstream out(r.out);
    json::Document doc;
    for (const Known& k : known)
        for (const std::string& fen : {k.fen, text::exchangeColours(k.fen)}) {
            SCOPED_TRACE(fen + ": " + k.note);
            std::string line;
            // Fatal, because after a missing line there is nothing left to pair with the remaining
            // positions.
            ASSERT_TRUE(std::getline(out, line));
            ASSERT_TRUE(doc.parse(line)) << line;
            EXPECT_EQ(doc.member(doc.root(), "fen")->text, fen);
            EXPECT_EQ(doc.member(doc.root(), "category")->text, k.category);
            const json::Node* dtm = doc.member(doc.root(), "dtm");
            const json::Node* dtz = doc.member(doc.root(), "dtz");
            if (k.category == "draw") {
                EXPECT_EQ(dtm->kind, json::Kind::null);
                EXPECT_EQ(dtz->text, "0");
            } else {
                // Zeroing comes no later than mate, on the same side.
                const int mate = std::stoi(std::string(dtm->text));
                const int zeroing = std::stoi(std::string(dtz->text));
                // A mate of 19 admits zeroing from 1 to 19, and a mate of -10 admits -10 to 0. A
                // mate of 0 takes the second branch and admits only 0.
                EXPECT_TRUE(mate > 0 ? zeroing > 0 && zeroing <= mate : zeroing <= 0 && zeroing >= mate)
                    << mate << " " << zeroing;
                if (k.plies != "*") {
                    // Negating as a number keeps a loss in 0 plies as "0", where prefixing a minus
                    // sign would give "-0".
                    const int plies = std::stoi(k.plies);
                    EXPECT_EQ(dtm->text, std::to_string(k.category == "win" ? plies : -plies));
                }
            }
        }
}
