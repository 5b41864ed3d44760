// The depth tables: positions with well-known values, what every position
// must share with its mirror images and its colour-swapped form, and the
// order of rankedMoves.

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

std::string valueText(Dtm d) { return std::to_string(d.result) + "/" + std::to_string(d.plies); }

TEST(DepthToMate, KnownPositions) {
    struct Case {
        const char* fen;
        int result, plies;
        const char* why;
    };
    const Case cases[] = {
        {"k7/1Q6/1K6/8/8/8/8/8 b - - 0 1", -1, 0, "mated by a protected queen"},
        {"R6k/8/6K1/8/8/8/8/8 b - - 0 1", -1, 0, "mated by a rook on the back rank"},
        {"8/8/8/8/8/1k6/1q6/K7 w - - 0 1", -1, 0, "White mated by a black queen"},
        {"8/8/8/8/8/1k6/8/K6r w - - 0 1", -1, 0, "White mated by a black rook"},
        {"k7/7Q/1K6/8/8/8/8/8 w - - 0 1", 1, 1, "Qb7 or Qa7 mates"},
        {"k7/2Q5/1K6/8/8/8/8/8 b - - 0 1", 0, 0, "stalemate"},
        {"k7/1Q6/8/8/8/8/8/7K b - - 0 1", 0, 0, "the king takes the unprotected queen"},
        {"k7/1R6/8/8/8/8/8/7K b - - 0 1", 0, 0, "the king takes the unprotected rook"},
        {"2Q5/k7/8/2K5/8/8/8/8 b - - 0 1", 0, 0, "a new queen that stalemates"},
        {"8/8/8/4k3/8/8/8/4K3 w - - 0 1", 0, 0, "bare kings"},
        {"8/8/8/4k3/8/8/2B5/4K3 w - - 0 1", 0, 0, "a bishop cannot mate"},
        {"8/8/8/4k3/8/2n5/8/4K3 b - - 0 1", 0, 0, "a knight cannot mate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fen) + ": " + c.why);
        const Dtm d = depthToMate(fromFen(c.fen));
        EXPECT_EQ(valueText(d), valueText(Dtm{c.result, c.plies}));
    }
}

// Ka7 against Kc5 and a pawn on c7: c8=Q stalemates, c8=R wins.
TEST(DepthToMate, PromotionToRookWinsWhereQueenStalemates) {
    const Position p = fromFen("8/k1P5/8/2K5/8/8/8/8 w - - 0 1");
    EXPECT_EQ(depthToMate(fromFen("2R5/k7/8/2K5/8/8/8/8 b - - 0 1")).result, -1);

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
    EXPECT_EQ(valueText(moves[queen].after), "0/0");
    EXPECT_EQ(moves[rook].after.result, -1);
    EXPECT_LT(rook, queen);
    EXPECT_EQ(depthToMate(p).result, 1);
}

Position flipColours(const Position& p) {
    constexpr int flip = 56;
    return Position{p.sideToMove ^ 1, p.blackKing ^ flip, p.whiteKing ^ flip,
                    p.piece,          p.pieceOwner ^ 1,   p.pieceSquare ^ flip};
}

// The image of p under one of the eight symmetries of the board: bit 0 mirrors
// the files, bit 1 the ranks, bit 2 then swaps files and ranks.
Position imageOf(const Position& p, int symmetry) {
    const auto map = [symmetry](Square s) {
        s ^= ((symmetry & 1) != 0 ? 7 : 0) ^ ((symmetry & 2) != 0 ? 56 : 0);
        return (symmetry & 4) != 0 ? (s % 8) * 8 + s / 8 : s;
    };
    return Position{p.sideToMove, map(p.whiteKing), map(p.blackKing),
                    p.piece,      p.pieceOwner,     map(p.pieceSquare)};
}

struct EndingSummary {
    int longestWin = -1;   // plies, the strong side to move
    int longestLoss = -1;  // plies, the lone king to move
    long decided = 0;
};

// Walks every legal position of an ending with a white piece and checks what
// it must share with its other forms: the same position with the colours
// swapped and the board turned over, its mirror images (the file mirror only
// with a pawn), and for the pawn ending the bitbase's verdict.
EndingSummary walkEnding(Piece piece) {
    EndingSummary summary;
    int mismatches = 0;
    const int images = piece == Piece::pawn ? 2 : piece == Piece::none ? 1 : 8;
    for (Side side = white; side <= black; ++side)
        for (Square wk = 0; wk < squareCount; ++wk)
            for (Square bk = 0; bk < squareCount; ++bk)
                for (Square s = 0; s < (piece == Piece::none ? 1 : squareCount); ++s) {
                    const Position p{side, wk, bk, piece, white, s};
                    if (checkPosition(p) != PositionProblem::ok)
                        continue;
                    const Dtm d = depthToMate(p);
                    bool same = valueText(depthToMate(flipColours(p))) == valueText(d);
                    // The images of one position in eight suffice.
                    for (int m = 1; m < images && (wk + bk + s) % 8 == 0; ++m)
                        same = same && valueText(depthToMate(imageOf(p, m))) == valueText(d);
                    if (piece == Piece::pawn)
                        same = same && kpkProbe(side, wk, s, bk) == d.result;
                    // The strong side never loses, the lone king never wins.
                    same = same && d.result != (side == white ? -1 : 1);
                    if (!same && ++mismatches <= 5)
                        ADD_FAILURE() << "side " << side << " kings " << wk << " " << bk << " piece " << s
                                      << ": " << valueText(d);
                    if (d.result == 0)
                        continue;
                    ++summary.decided;
                    int& longest = side == white ? summary.longestWin : summary.longestLoss;
                    longest = std::max(longest, d.plies);
                }
    return summary;
}

TEST(DepthToMate, EveryPositionOfTheEndings) {
    struct Case {
        Piece piece;
        const char* name;
        int longestWin, longestLoss;
    };
    // Queen: mate in 10 moves at most; rook: 16. The pawn ending's figures are
    // this program's own, kept to catch a change.
    const Case cases[] = {
        {Piece::queen, "KQK", 19, 20},  {Piece::rook, "KRK", 31, 32}, {Piece::pawn, "KPK", 55, 56},
        {Piece::bishop, "KBK", -1, -1}, {Piece::knight, "KNK", -1, -1}, {Piece::none, "KK", -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const EndingSummary s = walkEnding(c.piece);
        EXPECT_EQ(s.longestWin, c.longestWin);
        EXPECT_EQ(s.longestLoss, c.longestLoss);
        EXPECT_EQ(s.decided == 0, c.longestWin < 0);
    }
}

bool sameMove(const Move& a, const Move& b) {
    return a.from == b.from && a.to == b.to && a.promotion == b.promotion;
}

int preferenceOf(Dtm after) {
    return after.result < 0 ? after.plies : after.result == 0 ? 1000 : 3000 - after.plies;
}

// The first ranked move keeps the position's value; the rest follow best
// first, equal values in the order of legalMoves.
TEST(RankedMoves, BestFirstAndAgreeingWithDepthToMate) {
    const char* fens[] = {
        "8/8/3k4/8/8/4K3/2Q5/8 w - - 0 1",  // queen, middle of the board
        "8/8/3k4/8/8/4K3/2Q5/8 b - - 0 1",
        "8/8/8/8/8/2k5/1R6/K7 w - - 0 1",  // the longest rook win
        "8/8/8/4k3/8/8/4P3/4K3 w - - 0 1",
        "8/8/8/4k3/8/8/4P3/4K3 b - - 0 1",
        "8/8/8/8/8/2k5/1r6/K7 b - - 0 1",  // a black rook
        "8/8/8/2k5/8/8/8/1NK5 w - - 0 1",
        "8/k1P5/8/2K5/8/8/8/8 w - - 0 1",
    };
    for (const char* fen : fens) {
        SCOPED_TRACE(fen);
        const Position p = fromFen(fen);
        const Dtm d = depthToMate(p);
        RankedMove ranked[maxMoves];
        Move legal[maxMoves];
        const int n = rankedMoves(p, ranked);
        ASSERT_EQ(n, legalMoves(p, legal));
        ASSERT_GT(n, 0);
        const Dtm best = ranked[0].after;
        if (d.result == 0)
            EXPECT_EQ(best.result, 0);
        else
            EXPECT_EQ(valueText(best), valueText(Dtm{-d.result, d.plies - 1}));

        int previous = -1;  // index in legalMoves of the previous move of the same value
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(valueText(ranked[i].after), valueText(depthToMate(play(p, ranked[i].move))));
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
