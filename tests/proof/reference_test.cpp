// The depth-to-mate reference on its own: positions whose value a chess
// player checks by hand, the longest wins known from endgame literature, the
// symmetries of the board (which the solver never uses), agreement with the
// older win/draw solver, and the minimax rule on every position.

#include <gtest/gtest.h>

#include "proof/minimax.h"
#include "proof/proof.h"
#include "reference/solver.h"

namespace {

using namespace proof;
using ref::Man;
using ref::Placement;

// Squares by name.
constexpr int a1 = 0, h1 = 7, b2 = 9, e2 = 12, a3 = 16, b3 = 17, e4 = 28, e5 = 36, b6 = 41,
              d6 = 43, b7 = 49, c7 = 50, e7 = 52, a8 = 56, h8 = 63;
constexpr int unchecked = -1;

struct Known {
    const char* what;
    Placement placement;
    int result;
    int plies;  // unchecked: only the result is known by hand
};

// Each worked out over the board by hand.
const Known knownPositions[] = {
    {"the queen mates beside her king", {ref::black, b6, a8, Man::queen, ref::white, b7}, -1, 0},
    {"the queen stalemates", {ref::black, b6, a8, Man::queen, ref::white, c7}, 0, 0},
    {"the king takes an unguarded queen", {ref::black, d6, a8, Man::queen, ref::white, b7}, 0, 0},
    {"the rook mates on the back rank", {ref::black, b6, a8, Man::rook, ref::white, h8}, -1, 0},
    {"the rook mates in one", {ref::white, b6, a8, Man::rook, ref::white, h1}, 1, 1},
    {"the black queen mates", {ref::white, a1, b3, Man::queen, ref::black, b2}, -1, 0},
    {"the black rook mates in one", {ref::black, a1, b3, Man::rook, ref::black, h8}, 1, 1},
    {"a checking bishop leaves b8 free", {ref::black, b6, a8, Man::bishop, ref::white, b7}, 0, 0},
    {"the pawn queens with mate", {ref::white, b6, a8, Man::pawn, ref::white, c7}, 1, 1},
    // Promotion on b8 stalemates; a king move first wins.
    {"a promotion that stalemates", {ref::white, a3, a1, Man::pawn, ref::white, b7}, 1, unchecked},
    // The opposition: pawn e4, kings e5 and e7; the side to move loses it.
    {"the opposition with white to move", {ref::white, e5, e7, Man::pawn, ref::white, e4}, 0, 0},
    {"the opposition with black to move", {ref::black, e5, e7, Man::pawn, ref::white, e4}, -1,
     unchecked},
    {"the black pawn's opposition, black to move", {ref::black, e2, e4, Man::pawn, ref::black, e5},
     0, 0},
    {"the black pawn's opposition, white to move", {ref::white, e2, e4, Man::pawn, ref::black, e5},
     -1, unchecked},
};

TEST(Reference, KnownPositions) {
    for (const Known& k : knownPositions) {
        SCOPED_TRACE(std::string(k.what) + ": " + ref::fen(k.placement));
        ASSERT_TRUE(ref::isLegal(k.placement));
        const ref::Value v = ref::value(k.placement);
        EXPECT_EQ(v.result, k.result);
        if (k.plies != unchecked) {
            EXPECT_EQ(v.plies, k.plies);
        }
    }
}

struct Totals {
    ref::Ending ending;
    long legal, wins, losses, draws;
    int longestWin;
    const char* longest;  // the first position of the longest win, in index order
};

// The longest wins match endgame literature: mate in 10 moves with the queen,
// 16 with the rook, 28 with the pawn.
const Totals totals[] = {
    {{Man::none, ref::white}, 7224, 0, 0, 7224, 0, ""},
    {{Man::pawn, ref::white}, 331352, 124960, 97604, 108788, 55, "8/8/8/1k6/8/8/K5P1/8 w - - 0 1"},
    {{Man::pawn, ref::black}, 331352, 124960, 97604, 108788, 55, "8/6p1/k7/8/1K6/8/8/8 b - - 0 1"},
    {{Man::knight, ref::white}, 429440, 0, 0, 429440, 0, ""},
    {{Man::knight, ref::black}, 429440, 0, 0, 429440, 0, ""},
    {{Man::bishop, ref::white}, 417228, 0, 0, 417228, 0, ""},
    {{Man::bishop, ref::black}, 417228, 0, 0, 417228, 0, ""},
    {{Man::rook, ref::white}, 399112, 175168, 201700, 22244, 31, "8/8/8/8/8/2k5/1R6/K7 w - - 0 1"},
    {{Man::rook, ref::black}, 399112, 175168, 201700, 22244, 31, "7k/8/8/8/8/8/2K5/1r6 b - - 0 1"},
    {{Man::queen, ref::white}, 368452, 144508, 200896, 23048, 19, "8/8/8/5k2/8/8/1Q6/K7 w - - 0 1"},
    {{Man::queen, ref::black}, 368452, 144508, 200896, 23048, 19, "7k/6q1/8/8/8/3K4/8/8 b - - 0 1"},
};

class Ending : public ::testing::TestWithParam<ref::Ending> {};

TEST_P(Ending, TotalsAndLongestWin) {
    const ref::Ending e = GetParam();
    const Totals* pinned = nullptr;
    for (const Totals& t : totals)
        if (t.ending.man == e.man && t.ending.owner == e.owner)
            pinned = &t;
    ASSERT_NE(pinned, nullptr);
    const ref::Summary& s = ref::summary(e);
    EXPECT_EQ(s.legal, pinned->legal);
    EXPECT_EQ(s.wins, pinned->wins);
    EXPECT_EQ(s.losses, pinned->losses);
    EXPECT_EQ(s.draws, pinned->draws);
    EXPECT_EQ(s.longestWin, pinned->longestWin);
    if (s.longestWin > 0) {
        EXPECT_EQ(ref::fen(s.longest), pinned->longest);
    }
}

// The reference's own values obey the minimax rule over its own moves, so
// its retrograde bookkeeping cannot have gone astray.
TEST_P(Ending, ReferenceObeysMinimax) {
    Failures failures;
    std::string fault;
    forEachLegal(GetParam(), [&](const Placement& p) {
        if (!obeysMinimax(p, ref::value(p), ref::value, fault))
            failures.add(p, "reference " + fault);
    });
    EXPECT_EQ(failures.count(), 0) << failures.report();
}

INSTANTIATE_TEST_SUITE_P(Endings, Ending, ::testing::ValuesIn(ref::endings), testName);

// The board seen from the other side: colours swapped, ranks reversed.
Placement colourFlipped(const Placement& p) {
    constexpr int ranks = 56;
    Placement q = p;
    q.side = 1 - p.side;
    q.whiteKing = p.blackKing ^ ranks;
    q.blackKing = p.whiteKing ^ ranks;
    if (p.man != Man::none) {
        q.owner = 1 - p.owner;
        q.square = p.square ^ ranks;
    }
    return q;
}

// The board in a mirror: files a and h swapped.
Placement fileMirrored(const Placement& p) {
    constexpr int files = 7;
    Placement q = p;
    q.whiteKing ^= files;
    q.blackKing ^= files;
    if (p.man != Man::none)
        q.square ^= files;
    return q;
}

// The solver never uses the board's symmetries; its values must have them.
class BothColours : public ::testing::TestWithParam<Man> {};

TEST_P(BothColours, ValuesKeepTheBoardsSymmetries) {
    Failures failures;
    for (int owner : {ref::white, ref::black})
        forEachLegal({GetParam(), owner}, [&](const Placement& p) {
            const ref::Value v = ref::value(p);
            for (const Placement& q : {colourFlipped(p), fileMirrored(p)}) {
                const ref::Value w = ref::value(q);
                if (v.result != w.result || v.plies != w.plies)
                    failures.add(p, show(v) + ", but " + ref::fen(q) + " " + show(w));
            }
        });
    EXPECT_EQ(failures.count(), 0) << failures.report();
}

std::string manName(const ::testing::TestParamInfo<Man>& info) {
    static constexpr const char* names[] = {"KK", "KPK", "KNK", "KBK", "KRK", "KQK"};
    return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Men, BothColours,
                         ::testing::Values(Man::none, Man::pawn, Man::knight, Man::bishop,
                                           Man::rook, Man::queen),
                         manName);

// The older win/draw solver of King and Pawn versus King, written apart from
// this one, decides every position alike.
TEST(Reference, AgreesWithTheWinDrawSolver) {
    const reference::Solution older(reference::Rules::full);
    Failures failures;
    forEachLegal({Man::pawn, ref::white}, [&](const Placement& p) {
        const ref::Value v = ref::value(p);
        const bool whiteWins = older.whiteWins({p.side, p.whiteKing, p.square, p.blackKing});
        const int expected = whiteWins ? (p.side == ref::white ? 1 : -1) : 0;
        if (v.result != expected)
            failures.add(p, show(v) + ", the win/draw solver " + std::to_string(expected));
    });
    EXPECT_EQ(failures.count(), 0) << failures.report();
}

}  // namespace
