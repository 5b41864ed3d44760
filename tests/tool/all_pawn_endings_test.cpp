// kpkprobe on every legal King and Pawn versus King position, the pawn of
// either colour, either side to move, in one run: every answer agrees with
// the library's depth tables, and every move list holds exactly the legal
// moves, named in UCI and SAN.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "chess_text.h"
#include "dtm/dtm.h"
#include "json.h"
#include "probe_process.h"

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
                        const kpk::Position p{side, wk, bk, kpk::Piece::pawn, owner, pawn};
                        if (kpk::checkPosition(p) == kpk::PositionProblem::ok && n++ % stride == 0)
                            all.push_back(p);
                    }
    return all;
}

std::string category(const kpk::Dtm& d) { return d.result > 0 ? "win" : d.result < 0 ? "loss" : "draw"; }

std::string dtmText(const kpk::Dtm& d) {
    return d.result == 0 ? "null" : std::to_string(d.result > 0 ? d.plies : -d.plies);
}

bool insufficient(const kpk::Position& p) {
    return p.piece == kpk::Piece::none || p.piece == kpk::Piece::knight ||
           p.piece == kpk::Piece::bishop;
}

// Checks one JSON answer against the library; returns false at the first
// difference, which it reports.
bool agrees(const json::Document& doc, const kpk::Position& p) {
    const json::Node& root = doc.root();
    const std::string fen = text::fen(p);
    const kpk::Dtm value = kpk::depthToMate(p);
    kpk::RankedMove ranked[kpk::maxMoves];
    const int n = kpk::rankedMoves(p, ranked);
    kpk::Move legal[kpk::maxMoves];
    const int legalCount = kpk::legalMoves(p, legal);

    EXPECT_EQ(doc.member(root, "fen")->text, fen);
    EXPECT_EQ(doc.member(root, "category")->text, category(value)) << fen;
    const json::Node* dtm = doc.member(root, "dtm");
    EXPECT_EQ(dtm->kind == json::Kind::null ? "null" : std::string(dtm->text), dtmText(value)) << fen;
    EXPECT_EQ(doc.member(root, "checkmate")->truth, legalCount == 0 && kpk::inCheck(p)) << fen;
    EXPECT_EQ(doc.member(root, "stalemate")->truth, legalCount == 0 && !kpk::inCheck(p)) << fen;
    EXPECT_FALSE(doc.member(root, "insufficient_material")->truth) << fen;

    const auto moves = doc.children(*doc.member(root, "moves"));
    EXPECT_EQ(static_cast<int>(moves.size()), n) << fen;
    EXPECT_EQ(n, legalCount) << fen;
    if (static_cast<int>(moves.size()) != n || n != legalCount)
        return false;
    std::vector<std::string> listed, expected;
    for (int i = 0; i < n; ++i) {
        const json::Node& m = *moves[static_cast<std::size_t>(i)];
        const kpk::Move& move = ranked[i].move;
        const kpk::Position after = kpk::play(p, move);
        kpk::Move replies[kpk::maxMoves];
        const int replyCount = kpk::legalMoves(after, replies);
        const bool zeroing = p.piece == kpk::Piece::none || move.from == p.pieceSquare ||
                             move.to == p.pieceSquare;
        EXPECT_EQ(doc.member(m, "uci")->text, text::uci(move)) << fen;
        EXPECT_EQ(doc.member(m, "san")->text, text::san(p, move)) << fen;
        EXPECT_EQ(doc.member(m, "category")->text, category(ranked[i].after)) << fen;
        const json::Node* d = doc.member(m, "dtm");
        EXPECT_EQ(d->kind == json::Kind::null ? "null" : std::string(d->text), dtmText(ranked[i].after))
            << fen;
        EXPECT_EQ(doc.member(m, "zeroing")->truth, zeroing) << fen;
        EXPECT_EQ(doc.member(m, "checkmate")->truth, replyCount == 0 && kpk::inCheck(after)) << fen;
        EXPECT_EQ(doc.member(m, "stalemate")->truth, replyCount == 0 && !kpk::inCheck(after)) << fen;
        EXPECT_EQ(doc.member(m, "insufficient_material")->truth, insufficient(after)) << fen;
        listed.emplace_back(doc.member(m, "uci")->text);
        expected.push_back(text::uci(legal[i]));
    }
    std::sort(listed.begin(), listed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected) << fen;
    return !testing::Test::HasFailure();
}

}  // namespace

TEST(AllPawnEndings, EveryAnswerAgreesWithTheLibrary) {
    const std::vector<kpk::Position> positions = pawnEndings();
    TempDir dir;
    std::string input;
    for (const kpk::Position& p : positions)
        input += text::fen(p) + "\n";
    writeFile(dir / "all.fen", input);
    input.clear();

    std::size_t line = 0;
    bool ok = true;
    json::Document doc;
    const ProbeResult r = streamProbe({"--json"}, (dir / "all.fen").string(), [&](std::string_view text) {
        if (!ok)
            return;
        if (line >= positions.size() || !doc.parse(text)) {
            ADD_FAILURE() << "line " << line << ": " << text.substr(0, 200);
            ok = false;
            return;
        }
        ok = agrees(doc, positions[line++]);
    });
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    if (ok) {
        EXPECT_EQ(line, positions.size());
    }
    if (stride == 1) {
        EXPECT_EQ(positions.size(), 662704u);  // 331,352 placements, each colour of pawn
    }
}
