// The pieces of kpkprobe's answers: JSON escaping, the shape of a JSON
// line, the values of positions that keep castling rights.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "answers/answer.h"
#include "answers/format.h"
#include "json.h"
#include "support/reference_values.h"

using kpk::probe::Echo;

namespace {

std::string escaped(const std::string& text) {
    std::vector<char> out(text.size() * kpk::probe::maxEscapedGrowth + 1);
    return {out.data(), kpk::probe::escapeJson(text, out.data())};
}

kpk::FenPosition read(const char* fen) {
    kpk::FenPosition f;
    EXPECT_EQ(kpk::readFen(fen, f).problem, kpk::FenProblem::ok) << fen;
    return f;
}

std::string jsonOf(const char* fen) {
    const kpk::FenPosition f = read(fen);
    kpk::probe::Answer a;
    kpk::probe::answer(f, a);
    std::vector<char> out(kpk::probe::maxAnswerLength);
    return {out.data(), kpk::probe::formatJson(Echo{fen, false}, a, out.data())};
}

// The value of p keeping rights, from the solver's values of the positions
// where no right is left: a search of the moves in between.
kpk::Value valueKeeping(const kpk::Position& p, kpk::CastlingRights rights) {
    if (rights == kpk::noCastling)
        return support::referenceValue(p);
    kpk::Move moves[kpk::maxMoves];
    const int n = kpk::legalMoves(p, rights, moves);
    if (n == 0)
        return kpk::inCheck(p) ? kpk::Value{-1, 0, 0} : kpk::Value{};
    kpk::Value best{-2, 0, 0};
    for (int i = 0; i < n; ++i) {
        const kpk::Value after =
            valueKeeping(kpk::play(p, moves[i]), kpk::castlingRightsAfter(p, rights, moves[i]));
        const kpk::Value v = after.result == 0
                                 ? kpk::Value{}
                                 : kpk::Value{-after.result, after.dtm + 1,
                                              kpk::isZeroing(p, moves[i]) ? 1 : after.dtz + 1};
        if (v.result > best.result)
            best = v;
        else if (v.result == best.result && v.result > 0)
            best = {1, std::min(best.dtm, v.dtm), std::min(best.dtz, v.dtz)};
        else if (v.result == best.result && v.result < 0)
            best = {-1, std::max(best.dtm, v.dtm), std::max(best.dtz, v.dtz)};
    }
    return best;
}

void expectSame(const kpk::Value& a, const kpk::Value& b) {
    EXPECT_EQ(a.result, b.result);
    EXPECT_EQ(a.dtm, b.dtm);
    EXPECT_EQ(a.dtz, b.dtz);
}

}  // namespace

TEST(EscapeJson, Table) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"", ""},
        {"8/8/8/8/8/8/4P3/4K2k w - - 0 1", "8/8/8/8/8/8/4P3/4K2k w - - 0 1"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"back\\slash", "back\\\\slash"},
        {"/", "/"},
        {"tab\there", "tab\\there"},
        {"\n\r\b\f", "\\n\\r\\b\\f"},
        {std::string("nul\0byte", 8), "nul\\u0000byte"},
        {"\x01\x1f", "\\u0001\\u001f"},
        {"\x7f", "\x7f"},                          // DEL is allowed in JSON
        {"caf\xc3\xa9", "caf\xc3\xa9"},            // é kept
        {"\xe2\x82\xac", "\xe2\x82\xac"},          // € kept
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},  // an emoji kept
        {"\xef\xbf\xbd", "\xef\xbf\xbd"},          // U+FFFD itself kept
        {"\xe2\x80\xa8", "\xe2\x80\xa8"},          // U+2028 is valid in JSON strings
        {"\xff", "\xef\xbf\xbd"},
        {"\x80", "\xef\xbf\xbd"},                            // a lone continuation byte
        {"\xc3", "\xef\xbf\xbd"},                            // cut short at the end
        {"\xc3(", "\xef\xbf\xbd("},                          // cut short by ASCII
        {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},            // overlong '/'
        {"\xe0\x80\xaf", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // overlong, three bytes
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // a surrogate
        {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // > U+10FFFF
        {"\xf5\x80", "\xef\xbf\xbd\xef\xbf\xbd"},
        {"\xe2\x82", "\xef\xbf\xbd\xef\xbf\xbd"},
        {"a\xe2\x82" "b", "a\xef\xbf\xbd\xef\xbf\xbd" "b"},
        {"\"\x01\xff", "\\\"\\u0001\xef\xbf\xbd"},
    };
    json::Document doc;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        const std::string out = escaped(c.in);
        EXPECT_EQ(out, c.out);
        EXPECT_LE(out.size(), c.in.size() * kpk::probe::maxEscapedGrowth);
        EXPECT_TRUE(doc.parse(std::string("\"") + out + "\""));
    }
}

// Every single byte and every pair of bytes escapes to a valid JSON string.
TEST(EscapeJson, AnyBytesGiveValidJson) {
    json::Document doc;
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b) {
            const std::string in = {static_cast<char>(a), static_cast<char>(b), '\xe2', '\x82'};
            ASSERT_TRUE(doc.parse(std::string("\"") + escaped(in) + "\"")) << a << " " << b;
            ASSERT_TRUE(doc.parse(std::string("\"") + escaped(in.substr(0, 1)) + "\"")) << a;
        }
}

TEST(FormatJson, HasTheLichessShape) {
    const std::string line = jsonOf("6k1/8/6K1/8/8/8/8/R7 w - - 0 1");
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\n');
    json::Document doc;
    ASSERT_TRUE(doc.parse(line));
    const json::Node& root = doc.root();
    std::vector<std::string> keys;
    for (const json::Node* n : doc.children(root))
        keys.emplace_back(n->key);
    EXPECT_EQ(keys, (std::vector<std::string>{"fen", "category", "dtm", "dtz", "precise_dtz", "dtc", "dtw",
                                              "checkmate", "stalemate", "variant_win", "variant_loss",
                                              "insufficient_material", "fifty_move_draw",
                                              "moves"}));
    // The fields Lichess gives from tables these are not, and of variants:
    // present, so that clients that require them read the answer.
    EXPECT_EQ(doc.member(root, "dtc")->kind, json::Kind::null);
    EXPECT_EQ(doc.member(root, "dtw")->kind, json::Kind::null);
    EXPECT_FALSE(doc.member(root, "variant_win")->truth);
    EXPECT_FALSE(doc.member(root, "variant_loss")->truth);
    EXPECT_EQ(doc.member(root, "category")->text, "win");
    EXPECT_EQ(doc.member(root, "dtm")->text, "1");
    EXPECT_EQ(doc.member(root, "dtz")->text, "1");
    EXPECT_EQ(doc.member(root, "precise_dtz")->text, "1");
    const auto moves = doc.children(*doc.member(root, "moves"));
    ASSERT_EQ(moves.size(), 19u);
    const json::Node& best = *moves[0];
    keys.clear();
    for (const json::Node* n : doc.children(best))
        keys.emplace_back(n->key);
    EXPECT_EQ(keys, (std::vector<std::string>{"uci", "san", "category", "dtm", "dtz", "precise_dtz", "dtc",
                                              "dtw", "zeroing", "conversion", "checkmate", "stalemate",
                                              "variant_win", "variant_loss", "insufficient_material",
                                              "fifty_move_draw"}));
    EXPECT_EQ(doc.member(best, "uci")->text, "a1a8");
    EXPECT_EQ(doc.member(best, "san")->text, "Ra8#");
    EXPECT_EQ(doc.member(best, "category")->text, "loss");
    EXPECT_EQ(doc.member(best, "dtm")->text, "0");
    EXPECT_EQ(doc.member(best, "dtz")->text, "0");
    EXPECT_TRUE(doc.member(best, "checkmate")->truth);
    EXPECT_FALSE(doc.member(best, "zeroing")->truth);
    EXPECT_FALSE(doc.member(best, "conversion")->truth);
}

// A conversion leaves the ending: a capture or a promotion, not a pawn's
// other moves, which zero the count all the same.
TEST(FormatJson, ConversionIsACaptureOrAPromotion) {
    struct Case {
        const char* fen;
        const char* uci;
        bool zeroing, conversion;
    };
    const Case cases[] = {
        {"8/4P3/8/8/8/8/k7/2K5 w - - 0 1", "e7e8q", true, true},    // promotion
        {"8/4P3/8/8/8/8/k7/2K5 w - - 0 1", "e7e8n", true, true},    // underpromotion
        {"8/8/8/8/8/4P3/k7/2K5 w - - 0 1", "e3e4", true, false},    // a pawn's step
        {"8/8/8/8/8/8/k3P3/2K5 w - - 0 1", "e2e4", true, false},    // its double step
        {"8/8/8/8/8/8/1r6/K2k4 w - - 0 1", "a1b2", true, true},     // a capture by the king
        {"8/8/8/3pP3/8/8/8/K1k5 w - d6 0 1", "e5d6", true, true},   // en passant
        {"8/8/8/8/8/8/R7/K2k4 w - - 0 1", "a2h2", false, false},    // a rook's move
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fen) + " " + c.uci);
        const std::string text = jsonOf(c.fen);  // the document reads its strings in place
        json::Document doc;
        ASSERT_TRUE(doc.parse(text));
        const json::Node* found = nullptr;
        for (const json::Node* m : doc.children(*doc.member(doc.root(), "moves")))
            if (doc.member(*m, "uci")->text == c.uci)
                found = m;
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(doc.member(*found, "zeroing")->truth, c.zeroing);
        EXPECT_EQ(doc.member(*found, "conversion")->truth, c.conversion);
    }
}

TEST(FormatJson, DrawsHaveNoDepth) {
    const std::string line = jsonOf("k7/8/1K6/P7/8/8/8/8 b - -");
    json::Document doc;
    ASSERT_TRUE(doc.parse(line));
    EXPECT_EQ(doc.member(doc.root(), "category")->text, "draw");
    EXPECT_EQ(doc.member(doc.root(), "dtm")->kind, json::Kind::null);
    EXPECT_EQ(doc.member(doc.root(), "dtz")->text, "0");
    for (const json::Node* m : doc.children(*doc.member(doc.root(), "moves"))) {
        EXPECT_EQ(doc.member(*m, "dtm")->kind, json::Kind::null);
        EXPECT_EQ(doc.member(*m, "dtz")->text, "0");
        EXPECT_EQ(doc.member(*m, "precise_dtz")->text, "0");
    }
}

TEST(FormatJson, ErrorLines) {
    std::vector<char> out(kpk::probe::maxAnswerLength);
    const std::string line(out.data(),
                           kpk::probe::formatJsonError(Echo{"a\"b\xff", false},
                                                       kpk::FenError{kpk::FenProblem::unknownPiece, '"'},
                                                       out.data()));
    EXPECT_EQ(line, "{\"fen\":\"a\\\"b\xef\xbf\xbd\",\"error\":\"unknown piece letter '\\\"'\"}\n");
    const std::string cut(out.data(), kpk::probe::formatJsonError(
                                          Echo{"xyz", true}, kpk::FenError{kpk::FenProblem::tooLong, 0},
                                          out.data()));
    EXPECT_EQ(cut, "{\"fen\":\"xyz...\",\"error\":\"longer than 4096 bytes\"}\n");
}

// With a castling right, the rook's owner may castle; every move of its
// gives the right up, and the lone king's moves keep it.
TEST(Answer, CastlingShortensTheMate) {
    const kpk::FenPosition f = read("8/6k1/8/8/8/8/8/4K2R w K - 0 1");
    kpk::probe::Answer a;
    kpk::probe::answer(f, a);
    ASSERT_GT(a.moveCount, 0);
    const kpk::probe::MoveAnswer& best = a.moves[0];
    EXPECT_EQ(std::string(best.san, best.sanLength), "O-O");
    EXPECT_EQ(std::string(best.uci, best.uciLength), "e1g1");
    // After castling, no right is left: the solver's value.
    const kpk::Value after = support::referenceValue(kpk::play(f.position, best.move));
    expectSame(best.after, after);
    EXPECT_EQ(a.value.result, 1);
    EXPECT_EQ(a.value.dtm, after.dtm + 1);
    expectSame(a.value, valueKeeping(f.position, f.castling));
    // Without the right, the mate takes longer.
    const kpk::Value without = support::referenceValue(f.position);
    EXPECT_EQ(without.result, 1);
    EXPECT_GT(without.dtm, a.value.dtm);
    // Every other move gives the right up.
    for (int i = 1; i < a.moveCount; ++i) {
        SCOPED_TRACE(std::string(a.moves[i].uci, a.moves[i].uciLength));
        expectSame(a.moves[i].after, support::referenceValue(kpk::play(f.position, a.moves[i].move)));
    }
}

TEST(Answer, TheLoneKingsMovesKeepTheRight) {
    const kpk::FenPosition f = read("7k/8/8/8/8/8/8/4K2R b K - 0 1");
    kpk::probe::Answer a;
    kpk::probe::answer(f, a);
    EXPECT_EQ(a.value.result, -1);
    EXPECT_LT(a.value.dtm, support::referenceValue(f.position).dtm);
    expectSame(a.value, valueKeeping(f.position, f.castling));
    for (int i = 0; i < a.moveCount; ++i) {
        SCOPED_TRACE(std::string(a.moves[i].uci, a.moves[i].uciLength));
        const kpk::Position next = kpk::play(f.position, a.moves[i].move);
        expectSame(a.moves[i].after, valueKeeping(next, kpk::whiteKingside));
    }
    EXPECT_EQ(a.value.dtm, a.moves[0].after.dtm + 1);
}

// The search of positions that keep a right, against the solver's values
// of the positions where none is left: a winning capture is one ply to
// zeroing whatever follows it, and the losing side puts zeroing off as long
// as its moves allow. King and Rook, with the right to castle, against King
// and Knight.
TEST(Answer, CastlingSearchCountsZeroingMovesAndTheLongestDefence) {
    struct Case {
        const char* fen;
        const char* what;
        kpk::Value value;  // with the right
    };
    const Case cases[] = {
        {"k7/8/8/8/7n/8/8/4K2R w K - 0 1", "Rxh4 takes the knight: zeroing in one ply", {1, 21, 1}},
        {"8/8/8/8/8/7n/8/k3K2R b K - 0 1", "Black loses only because White may castle", {-1, 72, 46}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fen) + ": " + c.what);
        const kpk::FenPosition f = read(c.fen);
        kpk::probe::Answer a;
        kpk::probe::answer(f, a);
        const kpk::Value expected = valueKeeping(f.position, f.castling);
        expectSame(expected, c.value);
        expectSame(a.value, expected);
        ASSERT_GT(a.moveCount, 1);
        for (int i = 0; i < a.moveCount; ++i) {
            SCOPED_TRACE(std::string(a.moves[i].uci, a.moves[i].uciLength));
            const kpk::Move& m = a.moves[i].move;
            expectSame(a.moves[i].after, valueKeeping(kpk::play(f.position, m),
                                                      kpk::castlingRightsAfter(f.position, f.castling, m)));
        }
    }
    // Without the right the second is a draw.
    EXPECT_EQ(support::referenceValue(read(cases[1].fen).position).result, 0);
}
