// Positions of four men with results and depths known from the chess
// literature (literature_four.txt), each also with the colours exchanged,
// answered by kpkprobe as a process. The independent solver is held to the
// same table among the proof tests.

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

using literature::exchanged;
using literature::Known;

std::vector<Known> readKnown() { return literature::readKnown(LITERATURE_FOUR_PATH); }

// The expected dtm as kpkprobe writes it: positive for a win, negative for
// a loss, null for a draw.
std::string expectedDtm(const Known& k) {
    if (k.category == "draw")
        return "null";
    return k.category == "win" ? k.plies : "-" + k.plies;
}

// With an en passant square, the pawn's move onto it is a capture in SAN
// (its file, "x", the square) and a zeroing move.
void expectEnPassantCapture(const json::Document& doc, const std::string& fen) {
    std::istringstream fields(fen);
    std::string board, side, castling, passed;
    fields >> board >> side >> castling >> passed;
    if (passed == "-")
        return;
    int captures = 0;
    for (const json::Node* m : doc.children(*doc.member(doc.root(), "moves"))) {
        const std::string uci(doc.member(*m, "uci")->text);
        const std::string san(doc.member(*m, "san")->text);
        if (uci.substr(2, 2) != passed || san[0] < 'a' || san[0] > 'h')
            continue;
        ++captures;
        EXPECT_EQ(san.substr(0, 4), uci.substr(0, 1) + "x" + passed) << uci;
        EXPECT_TRUE(doc.member(*m, "zeroing")->truth) << uci;
    }
    EXPECT_GT(captures, 0) << "no pawn takes en passant";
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
            expectEnPassantCapture(doc, fen);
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
