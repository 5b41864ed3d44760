// kpkprobe on every legal King and Pawn versus King position, the pawn of
// either colour, either side to move, in one run: every answer agrees with
// the independent solver (result, depth to mate, depth to zeroing), and every
// move list holds exactly the legal moves, named in UCI and SAN, best first.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "chess_text.h"
#include "dtm/dtm.h"
#include "json.h"
#include "json_answers.h"
#include "support/positions.h"
#include "support/reference_values.h"

namespace {

// Debug builds (the sanitizer runs among them) take every seventeenth
// position, which keeps the run short; others take them all.
#ifdef NDEBUG
constexpr int stride = 1;
#else
constexpr int stride = 17;
#endif

std::vector<kpk::Position> pawnEndings() {
    std::vector<kpk::Position> all;
    int n = 0;
    for (int side = 0; side < 2; ++side)
        for (int owner = 0; owner < 2; ++owner)
            for (int pawn = 8; pawn < 56; ++pawn)
                for (int wk = 0; wk < 64; ++wk)
                    for (int bk = 0; bk < 64; ++bk) {
                        const kpk::Position p = kpk::threeMen(side, wk, bk, kpk::Piece::pawn, owner, pawn);
                        if (kpk::checkPosition(p) == kpk::PositionProblem::ok && n++ % stride == 0)
                            all.push_back(p);
                    }
    return all;
}

std::string category(const kpk::Value& d) { return d.result > 0 ? "win" : d.result < 0 ? "loss" : "draw"; }

std::string dtmText(const kpk::Value& d) {
    return d.result == 0 ? "null" : std::to_string(d.result > 0 ? d.dtm : -d.dtm);
}

std::string dtzText(const kpk::Value& d) { return std::to_string(d.result >= 0 ? d.dtz : -d.dtz); }

std::string textOf(const json::Node* n) { return n->kind == json::Kind::null ? "null" : std::string(n->text); }

bool insufficient(const kpk::Position& p) {
    return p.menCount == 0 || p.men[0].piece == kpk::Piece::knight || p.men[0].piece == kpk::Piece::bishop;
}

// Checks one JSON answer against the solver; returns false at the first
// difference, which it reports.
bool agrees(const json::Document& doc, const kpk::Position& p) {
    const json::Node& root = doc.root();
    const std::string fen = text::fen(p);
    const kpk::Value value = support::referenceValue(p);
    kpk::Move legal[kpk::maxMoves];
    const int n = kpk::legalMoves(p, legal);

    EXPECT_EQ(doc.member(root, "fen")->text, fen);
    EXPECT_EQ(doc.member(root, "category")->text, category(value)) << fen;
    EXPECT_EQ(textOf(doc.member(root, "dtm")), dtmText(value)) << fen;
    EXPECT_EQ(textOf(doc.member(root, "dtz")), dtzText(value)) << fen;
    EXPECT_EQ(textOf(doc.member(root, "precise_dtz")), dtzText(value)) << fen;
    EXPECT_EQ(doc.member(root, "checkmate")->truth, n == 0 && kpk::inCheck(p)) << fen;
    EXPECT_EQ(doc.member(root, "stalemate")->truth, n == 0 && !kpk::inCheck(p)) << fen;
    EXPECT_FALSE(doc.member(root, "insufficient_material")->truth) << fen;

    const auto moves = doc.children(*doc.member(root, "moves"));
    EXPECT_EQ(static_cast<int>(moves.size()), n) << fen;
    if (static_cast<int>(moves.size()) != n)
        return false;
    std::vector<std::string> listed, expected;
    kpk::Value previous{};
    int previousIndex = -1;
    for (int i = 0; i < n; ++i) {
        const json::Node& m = *moves[static_cast<std::size_t>(i)];
        // The listed move among the legal ones.
        int index = 0;
        while (index < n && text::uci(legal[index]) != doc.member(m, "uci")->text)
            ++index;
        EXPECT_LT(index, n) << fen << ": " << doc.member(m, "uci")->text;
        if (index == n)
            return false;
        const kpk::Move& move = legal[index];
        const kpk::Position after = kpk::play(p, move);
        const kpk::Value afterValue = support::referenceValue(after);
        kpk::Move replies[kpk::maxMoves];
        const int replyCount = kpk::legalMoves(after, replies);
        const bool zeroing = move.from == p.men[0].square || move.to == p.men[0].square;
        EXPECT_EQ(doc.member(m, "san")->text, text::san(p, move)) << fen;
        EXPECT_EQ(doc.member(m, "category")->text, category(afterValue)) << fen;
        EXPECT_EQ(textOf(doc.member(m, "dtm")), dtmText(afterValue)) << fen;
        EXPECT_EQ(textOf(doc.member(m, "dtz")), dtzText(afterValue)) << fen;
        EXPECT_EQ(textOf(doc.member(m, "precise_dtz")), dtzText(afterValue)) << fen;
        EXPECT_EQ(doc.member(m, "zeroing")->truth, zeroing) << fen;
        EXPECT_EQ(doc.member(m, "checkmate")->truth, replyCount == 0 && kpk::inCheck(after)) << fen;
        EXPECT_EQ(doc.member(m, "stalemate")->truth, replyCount == 0 && !kpk::inCheck(after)) << fen;
        EXPECT_EQ(doc.member(m, "insufficient_material")->truth, insufficient(after)) << fen;
        // Best first; moves of equal value in the order of the legal moves.
        if (i > 0) {
            EXPECT_FALSE(kpk::betterMove(afterValue, previous)) << fen << ": " << text::uci(move);
            if (!kpk::betterMove(previous, afterValue)) {
                EXPECT_GT(index, previousIndex) << fen << ": " << text::uci(move);
            }
        }
        previous = afterValue;
        previousIndex = index;
        listed.emplace_back(doc.member(m, "uci")->text);
        expected.push_back(text::uci(legal[i]));
    }
    std::sort(listed.begin(), listed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected) << fen;
    return !testing::Test::HasFailure();
}

}  // namespace

TEST(AllPawnEndings, EveryAnswerAgreesWithTheSolver) {
    const std::vector<kpk::Position> positions = pawnEndings();
    const JsonAnswers answers = probeJsonAnswers(positions, agrees);
    EXPECT_EQ(answers.probe.exitStatus, 0);
    EXPECT_EQ(answers.probe.err, "");
    EXPECT_EQ(answers.probe.out, "");
    if (answers.ok) {
        EXPECT_EQ(answers.lines, positions.size());
    }
    if (stride == 1) {
        EXPECT_EQ(positions.size(), 662704u);  // 331,352 placements, each colour of pawn
    }
}
