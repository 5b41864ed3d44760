// Positions of four men with results and depths known from the chess
// literature (literature_four.txt), each also with the colours exchanged,
// answered by kpkprobe as a process; and the same expectations held by the
// independent four-man solver.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "chess_text.h"
#include "json.h"
#include "position/fen.h"
#include "literature_table.h"
#include "probe_process.h"
#include "support/reference_values.h"

namespace {

using literature::Known;

std::vector<Known> readKnown() { return literature::readKnown(LITERATURE_FOUR_PATH); }

// The position with the colours exchanged: the board turned round, the other
// side to move, and an en passant square on the rank it then stands on.
std::string exchanged(const std::string& fen) {
    std::string turned = text::exchangeColours(fen);
    std::istringstream fields(turned);
    std::string board, side, castling, passed;
    fields >> board >> side >> castling >> passed;
    if (passed == "-")
        return turned;
    const std::size_t at = board.size() + side.size() + castling.size() + 3;
    turned[at + 1] = static_cast<char>('1' + '8' - passed[1]);
    return turned;
}

// The expected dtm as kpkprobe writes it: positive for a win, negative for
// a loss, null for a draw.
std::string expectedDtm(const Known& k) {
    if (k.category == "draw")
        return "null";
    return k.category == "win" ? k.plies : "-" + k.plies;
}

}  // namespace

TEST(LiteratureFour, KpkprobeAnswersAsTheLiterature) {
    const std::vector<Known> known = readKnown();
    ASSERT_GE(known.size(), 20u);
    std::string input;
    for (const Known& k : known)
        input += k.fen + "\n" + exchanged(k.fen) + "\n";
    const ProbeResult r = runProbe({"--json"}, input);
    ASSERT_EQ(r.exitStatus, 0) << r.err;

    std::istringstream out(r.out);
    json::Document doc;
    for (const Known& k : known)
        for (const std::string& fen : {k.fen, exchanged(k.fen)}) {
            SCOPED_TRACE(fen + ": " + k.note);
            std::string line;
            ASSERT_TRUE(std::getline(out, line));
            ASSERT_TRUE(doc.parse(line)) << line;
            EXPECT_EQ(doc.member(doc.root(), "fen")->text, fen);
            EXPECT_EQ(doc.member(doc.root(), "category")->text, k.category);
            const json::Node* dtm = doc.member(doc.root(), "dtm");
            const json::Node* dtz = doc.member(doc.root(), "dtz");
            if (k.category == "draw") {
                EXPECT_EQ(dtm->kind, json::Kind::null);
                EXPECT_EQ(dtz->text, "0");
                continue;
            }
            // Zeroing comes no later than mate, on the same side.
            const int mate = std::stoi(std::string(dtm->text));
            const int zeroing = std::stoi(std::string(dtz->text));
            EXPECT_TRUE(mate > 0 ? zeroing > 0 && zeroing <= mate : zeroing <= 0 && zeroing >= mate)
                << mate << " " << zeroing;
            if (k.plies != "*") {
                EXPECT_EQ(dtm->text, expectedDtm(k));
            }
        }
}

// The independent solver holds every expectation of the file, for both
// colourings. It solves the endings with pawns of both colours, which takes
// minutes: a test of its own (labelled proof).
TEST(LiteratureFour, TheReferenceSolverAgrees) {
    for (const Known& k : readKnown())
        for (const std::string& fen : {k.fen, exchanged(k.fen)}) {
            SCOPED_TRACE(fen + ": " + k.note);
            kpk::FenPosition f;
            ASSERT_EQ(kpk::readFen(fen, f).problem, kpk::FenProblem::ok);
            kpk::Position p = f.position;
            p.enPassant = f.enPassant;
            const kpk::Value v = support::referenceValue(p);
            EXPECT_EQ(v.result > 0 ? "win" : v.result < 0 ? "loss" : "draw", k.category);
            if (k.plies != "*") {
                EXPECT_EQ(std::to_string(v.dtm), k.plies);
            }
        }
}
