// kpkprobe --json on a sample of every ending of up to four men, stored
// colours and exchanged, in one run: every answer's value and every move's
// value (category, dtm, dtz, precise_dtz) agree with the independent
// four-man solver, in the Lichess signs (positive a win for the side to
// move, negative a loss, 0 and dtm null a draw), and insufficient_material
// is set exactly for the dead positions. Among the proof tests, so that the
// solver's tables are those it has solved already.

#include "proof/proof.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "chess_text.h"
#include "dtm/dtm.h"
#include "dtm/ending.h"
#include "json.h"
#include "json_answers.h"
#include "support/reference_values.h"

namespace {

// Places of each ending's tables, evenly spaced; those that are positions
// (most of them) are asked, every other one with the colours exchanged.
// Every ending is sampled alike: the time goes to solving the endings, not
// to the lookups.
constexpr int perEnding = 400;

kpk::Position exchangedColours(const kpk::Position& p) {
    kpk::Position q = p;
    q.sideToMove = p.sideToMove ^ 1;
    q.whiteKing = p.blackKing ^ 56;
    q.blackKing = p.whiteKing ^ 56;
    for (int i = 0; i < p.menCount; ++i)
        q.men[i] = kpk::Man{p.men[i].piece, p.men[i].owner ^ 1, p.men[i].square ^ 56};
    return q;
}

std::vector<kpk::Position> sample() {
    std::vector<kpk::Position> out;
    for (int e = 0; e < kpk::dtm::endingCount; ++e) {
        const kpk::dtm::EndingInfo& info = kpk::dtm::endingInfo(e);
        const std::uint32_t places = 2 * info.sideSize;
        // Over the whole table, by an odd stride, so that the kings' and the
        // men's squares all vary.
        const std::uint32_t stride = (places / perEnding) | 1;
        int found = 0;
        for (std::uint32_t i = stride / 2; i < places; i += stride) {
            const kpk::Position p = kpk::dtm::positionOf(info, kpk::dtm::placementAt(info, i));
            if (kpk::checkPosition(p) != kpk::PositionProblem::ok)
                continue;
            out.push_back(found % 2 == 0 ? p : exchangedColours(p));
            ++found;
        }
        EXPECT_GT(found, perEnding / 4) << kpk::dtm::endingName(info);
    }
    return out;
}

std::string category(const kpk::Value& v) { return v.result > 0 ? "win" : v.result < 0 ? "loss" : "draw"; }
std::string dtmText(const kpk::Value& v) { return v.result == 0 ? "null" : std::to_string(v.result * v.dtm); }
std::string dtzText(const kpk::Value& v) { return std::to_string(v.result >= 0 ? v.dtz : -v.dtz); }
std::string textOf(const json::Node* n) {
    return n == nullptr ? "(missing)" : n->kind == json::Kind::null ? "null" : std::string(n->text);
}

// No sequence of legal moves can mate: no men beside the kings, a lone
// knight or bishop, or bishops only, all on squares of one colour.
bool dead(const kpk::Position& p) {
    if (p.menCount == 0)
        return true;
    if (p.menCount == 1)
        return p.men[0].piece == kpk::Piece::knight || p.men[0].piece == kpk::Piece::bishop;
    const auto colour = [](int s) { return (s / 8 + s % 8) % 2; };
    return p.men[0].piece == kpk::Piece::bishop && p.men[1].piece == kpk::Piece::bishop &&
           colour(p.men[0].square) == colour(p.men[1].square);
}

// The answer for p against the solver; false at the first difference.
bool agrees(const json::Document& doc, const kpk::Position& p) {
    const json::Node& root = doc.root();
    const std::string fen = text::fen(p);
    const kpk::Value value = support::referenceValue(p);
    EXPECT_EQ(textOf(doc.member(root, "fen")), fen);
    EXPECT_EQ(textOf(doc.member(root, "category")), category(value)) << fen;
    EXPECT_EQ(textOf(doc.member(root, "dtm")), dtmText(value)) << fen;
    EXPECT_EQ(textOf(doc.member(root, "dtz")), dtzText(value)) << fen;
    EXPECT_EQ(textOf(doc.member(root, "precise_dtz")), dtzText(value)) << fen;
    EXPECT_EQ(doc.member(root, "insufficient_material")->truth, dead(p)) << fen;

    kpk::Move legal[kpk::maxMoves];
    const int n = kpk::legalMoves(p, legal);
    const json::Node* moveList = doc.member(root, "moves");
    EXPECT_NE(moveList, nullptr) << fen;
    if (moveList == nullptr)
        return false;
    const auto moves = doc.children(*moveList);
    EXPECT_EQ(static_cast<int>(moves.size()), n) << fen;
    for (const json::Node* m : moves) {
        const std::string uci = textOf(doc.member(*m, "uci"));
        int index = 0;
        while (index < n && text::uci(legal[index]) != uci)
            ++index;
        EXPECT_LT(index, n) << fen << ": " << uci;
        if (index == n)
            return false;
        const kpk::Position after = kpk::play(p, legal[index]);
        const kpk::Value afterValue = support::referenceValue(after);
        EXPECT_EQ(textOf(doc.member(*m, "category")), category(afterValue)) << fen << ": " << uci;
        EXPECT_EQ(textOf(doc.member(*m, "dtm")), dtmText(afterValue)) << fen << ": " << uci;
        EXPECT_EQ(textOf(doc.member(*m, "dtz")), dtzText(afterValue)) << fen << ": " << uci;
        EXPECT_EQ(textOf(doc.member(*m, "precise_dtz")), dtzText(afterValue)) << fen << ": " << uci;
        EXPECT_EQ(doc.member(*m, "insufficient_material")->truth, dead(after)) << fen << ": " << uci;
    }
    return !testing::Test::HasFailure();
}

}  // namespace

TEST(JsonAgreement, EveryEndingAgreesWithTheSolver) {
    // kpkprobe builds its own tables of every ending sampled: the whole
    // proof only, not the few endings of a limited run.
    if (std::getenv("KPK_PROOF_ENDINGS") != nullptr && *std::getenv("KPK_PROOF_ENDINGS") != 0)
        GTEST_SKIP() << "the sample of every ending is in the whole proof only";
    const std::vector<kpk::Position> positions = sample();
    const JsonAnswers answers = probeJsonAnswers(positions, agrees);
    EXPECT_EQ(answers.probe.exitStatus, 0);
    EXPECT_EQ(answers.probe.err, "");
    if (answers.ok) {
        EXPECT_EQ(answers.lines, positions.size());
    }
}
