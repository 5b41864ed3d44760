// The tables of every ending: positions with well-known values, the index of
// every ending and its inverse, what every position shares with its mirror
// images and its colour-exchanged form, and the order of rankedMoves.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "bitbase/kpk.h"
#include "dtm/dtm.h"
#include "position/fen.h"

using namespace kpk;

namespace {

Position fromFen(const std::string& fen) {
    FenPosition f;
    const FenError e = readFen(fen, f);
    EXPECT_EQ(e.problem, FenProblem::ok) << fen;
    return f.position;
}

std::string valueText(Value v) {
    return std::to_string(v.result) + "/" + std::to_string(v.dtm) + "/" + std::to_string(v.dtz);
}

TEST(Tables, KnownPositions) {
    struct Case {
        const char* fen;
        int result, dtm, dtz;
        const char* why;
    };
    const Case cases[] = {
        {"k7/1Q6/1K6/8/8/8/8/8 b - - 0 1", -1, 0, 0, "mated by a protected queen"},
        {"8/8/8/8/8/1k6/1q6/K7 w - - 0 1", -1, 0, 0, "White mated by a black queen"},
        {"k7/7Q/1K6/8/8/8/8/8 w - - 0 1", 1, 1, 1, "Qb7 or Qa7 mates"},
        {"k7/2Q5/1K6/8/8/8/8/8 b - - 0 1", 0, 0, 0, "stalemate"},
        {"k7/1Q6/8/8/8/8/8/7K b - - 0 1", 0, 0, 0, "the king takes the unprotected queen"},
        {"2Q5/k7/8/2K5/8/8/8/8 b - - 0 1", 0, 0, 0, "a new queen that stalemates"},
        {"8/8/8/4k3/8/8/8/4K3 w - - 0 1", 0, 0, 0, "bare kings"},
        {"8/8/8/4k3/8/2n5/8/4K3 b - - 0 1", 0, 0, 0, "a knight cannot mate"},
        {"8/8/8/8/8/2k5/1R6/K7 b - - 0 1", -1, 32, 32, "the longest rook win, no zeroing move"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fen) + ": " + c.why);
        EXPECT_EQ(valueText(probeValue(fromFen(c.fen))), valueText(Value{c.result, c.dtm, c.dtz}));
    }
}

// Ka7 against Kc5 and a pawn on c7: c8=Q stalemates, c8=R wins.
TEST(Tables, PromotionToRookWinsWhereQueenStalemates) {
    const Position p = fromFen("8/k1P5/8/2K5/8/8/8/8 w - - 0 1");
    RankedMove moves[maxMoves];
    const int n = rankedMoves(p, moves);
    const Square c7 = makeSquare(2, 6), c8 = makeSquare(2, 7);
    int queen = -1, rook = -1;
    for (int i = 0; i < n; ++i) {
        if (moves[i].move.from == c7 && moves[i].move.to == c8 && moves[i].move.promotion == Piece::queen)
            queen = i;
        if (moves[i].move.from == c7 && moves[i].move.to == c8 && moves[i].move.promotion == Piece::rook)
            rook = i;
    }
    ASSERT_GE(queen, 0);
    ASSERT_GE(rook, 0);
    EXPECT_EQ(valueText(moves[queen].after), "0/0/0");
    EXPECT_EQ(moves[rook].after.result, -1);
    EXPECT_LT(rook, queen);
    EXPECT_EQ(probeValue(p).result, 1);
}

// Every index of every ending that stands for a position leads back to it.
TEST(Tables, IndexAndPlacementAreInverse) {
    for (int id = 0; id < dtm::endingCount; ++id) {
        const dtm::EndingInfo& e = dtm::endingInfo(id);
        SCOPED_TRACE(std::string(dtm::endingName(e)));
        long positions = 0, wrong = 0;
        for (std::uint32_t i = 0; i < 2 * e.sideSize; ++i) {
            const dtm::Placement placed = dtm::placementAt(e, i);
            if (dtm::indexOf(e, placed) != i)
                continue;
            const Position p = dtm::positionOf(e, placed);
            if (checkPosition(p) != PositionProblem::ok)
                continue;
            ++positions;
            const dtm::Located at = dtm::locate(p);
            wrong += at.ending != id || at.index != i;
        }
        EXPECT_GT(positions, 0);
        EXPECT_EQ(wrong, 0);
    }
}

// The image of p under one of the eight symmetries of the board: bit 0
// mirrors the files, bit 1 the ranks, bit 2 then swaps files and ranks.
Position imageOf(Position p, int symmetry) {
    const auto map = [symmetry](Square s) {
        s ^= ((symmetry & 1) != 0 ? 7 : 0) ^ ((symmetry & 2) != 0 ? 56 : 0);
        return (symmetry & 4) != 0 ? (s % 8) * 8 + s / 8 : s;
    };
    p.whiteKing = map(p.whiteKing);
    p.blackKing = map(p.blackKing);
    for (int i = 0; i < p.menCount; ++i)
        p.men[i].square = map(p.men[i].square);
    return p;
}

Position exchangeColours(Position p) {
    constexpr int turn = 56;
    const Square k = p.whiteKing;
    p.whiteKing = p.blackKing ^ turn;
    p.blackKing = k ^ turn;
    p.sideToMove ^= 1;
    for (int i = 0; i < p.menCount; ++i) {
        p.men[i].square ^= turn;
        p.men[i].owner ^= 1;
    }
    return p;
}

// A sample of positions of the endings of three men and two of four (the
// proof tests cover every ending): its images (the file mirror only with
// pawns), its colour-exchanged form and its men listed the other way round
// all have its value; with a pawn ending of three men, the bitbase's.
TEST(Tables, SymmetriesAndColoursKeepTheValue) {
    long compared = 0;
    for (int id = 0; id < dtm::endingCount; ++id) {
        const dtm::EndingInfo& e = dtm::endingInfo(id);
        if (e.material.count == 2 && dtm::endingName(e) != "KQvKR" && dtm::endingName(e) != "KBNvK")
            continue;
        Position any = dtm::positionOf(e, dtm::Placement{});
        prepareTables(any);
        SCOPED_TRACE(std::string(dtm::endingName(e)));
        int wrong = 0;
        for (std::uint32_t i = 0; i < 2 * e.sideSize; i += e.material.count == 2 ? 997 : 31) {
            const dtm::Placement placed = dtm::placementAt(e, i);
            Position p = dtm::positionOf(e, placed);
            if (dtm::indexOf(e, placed) != i || checkPosition(p) != PositionProblem::ok)
                continue;
            const std::string v = valueText(probeValue(p));
            for (int m = 1; m < 8; ++m)
                if (!e.pawns || m == 1)
                    wrong += valueText(probeValue(imageOf(p, m))) != v;
            wrong += valueText(probeValue(exchangeColours(p))) != v;
            if (p.menCount == 2) {
                std::swap(p.men[0], p.men[1]);
                wrong += valueText(probeValue(p)) != v;
            }
            if (p.menCount == 1 && p.men[0].piece == Piece::pawn)
                wrong += kpkProbe(p.sideToMove, p.whiteKing, p.men[0].square, p.blackKing) != probeValue(p).result;
            ++compared;
        }
        EXPECT_EQ(wrong, 0);
    }
    EXPECT_GT(compared, 10000);
}

bool sameMove(const Move& a, const Move& b) {
    return a.from == b.from && a.to == b.to && a.promotion == b.promotion;
}

int preferenceOf(Value after) {
    return after.result < 0 ? after.dtm : after.result == 0 ? 1000 : 3000 - after.dtm;
}

// The first ranked move keeps the position's value; the rest follow best
// first, equal values in the order of legalMoves.
TEST(RankedMoves, BestFirstAndAgreeingWithTheTables) {
    const char* fens[] = {
        "8/8/3k4/8/8/4K3/2Q5/8 w - - 0 1",
        "8/8/8/8/8/2k5/1R6/K7 w - - 0 1",
        "8/8/8/4k3/8/8/4P3/4K3 b - - 0 1",
        "8/8/8/8/8/2k5/1r6/K7 b - - 0 1",
        "8/k1P5/8/2K5/8/8/8/8 w - - 0 1",
        "8/8/8/4k3/8/8/8/Q3K2r w - - 0 1",  // queen against rook
        "8/8/8/4k3/8/8/2N5/2B1K3 w - - 0 1",
    };
    for (const char* fen : fens) {
        SCOPED_TRACE(fen);
        FenPosition f;
        if (readFen(fen, f).problem != FenProblem::ok)
            continue;
        const Position& p = f.position;
        prepareTables(p);
        const Value v = probeValue(p);
        RankedMove ranked[maxMoves];
        Move legal[maxMoves];
        const int n = rankedMoves(p, ranked);
        ASSERT_EQ(n, legalMoves(p, legal));
        ASSERT_GT(n, 0);
        if (v.result == 0)
            EXPECT_EQ(ranked[0].after.result, 0);
        else
            EXPECT_EQ(ranked[0].after.dtm, v.dtm - 1);
        int previous = -1;
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(valueText(ranked[i].after), valueText(probeValue(play(p, ranked[i].move))));
            int index = 0;
            while (index < n && !sameMove(legal[index], ranked[i].move))
                ++index;
            EXPECT_LT(index, n);
            if (i > 0) {
                const int a = preferenceOf(ranked[i - 1].after), b = preferenceOf(ranked[i].after);
                EXPECT_LE(a, b);
                if (a == b) {
                    EXPECT_GT(index, previous);
                }
            }
            previous = index;
        }
    }
}

}  // namespace
