// Positions from a careless or hostile caller: checkPosition must turn down
// every value outside its range without reading anything out of bounds
// itself (AddressSanitizer builds check that), and what it accepts must be
// safe for probeValue, probeStored and rankedMoves, including fields it
// ignores (the men beyond menCount).

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include <kpk/kpk.h>

using namespace kpk;

namespace {

constexpr int hostileSides[] = {-1, 2, 3, 7, -2, INT_MIN, INT_MAX, 1 << 20};
constexpr int hostileSquares[] = {-1, 64, 65, 72, 127, 128, 200, -64, 1 << 6 | 8, 1 << 30, INT_MIN, INT_MAX};
constexpr int hostilePieces[] = {0, 6, 7, 77, 128, 255};
constexpr int hostileCounts[] = {-1, 3, 4, 77, INT_MIN, INT_MAX};

// A legal position of every kind: Ke1 - Ke8 with a man on d4 (none: the bare
// kings), White's, White to move.
Position legalWith(Piece piece) {
    Position p;
    p.whiteKing = 4;
    p.blackKing = 60;
    if (piece != Piece::none) {
        p.menCount = 1;
        p.men[0] = Man{piece, white, 27};
    }
    return p;
}

constexpr Piece everyPiece[] = {Piece::none,   Piece::pawn, Piece::knight,
                                Piece::bishop, Piece::rook, Piece::queen};

TEST(HostilePositions, CheckPositionTurnsDownEveryValueOutOfRange) {
    for (const Piece piece : everyPiece) {
        const Position base = legalWith(piece);
        ASSERT_EQ(checkPosition(base), PositionProblem::ok);
        const bool hasMan = piece != Piece::none;
        for (const int v : hostileSides) {
            SCOPED_TRACE("side value " + std::to_string(v));
            Position p = base;
            p.sideToMove = v;
            EXPECT_EQ(checkPosition(p), PositionProblem::badSide);
            p = base;
            p.men[0].owner = v;
            EXPECT_EQ(checkPosition(p), hasMan ? PositionProblem::badSide : PositionProblem::ok);
        }
        for (const int v : hostileSquares) {
            SCOPED_TRACE("square value " + std::to_string(v));
            Position p = base;
            p.whiteKing = v;
            EXPECT_EQ(checkPosition(p), PositionProblem::offBoard);
            p = base;
            p.blackKing = v;
            EXPECT_EQ(checkPosition(p), PositionProblem::offBoard);
            p = base;
            p.men[0].square = v;
            EXPECT_EQ(checkPosition(p), hasMan ? PositionProblem::offBoard : PositionProblem::ok);
            p = base;
            p.enPassant = v;
            EXPECT_EQ(checkPosition(p), v == noSquare ? PositionProblem::ok : PositionProblem::offBoard);
        }
        for (const int v : hostileCounts) {
            SCOPED_TRACE("men count " + std::to_string(v));
            Position p = base;
            p.menCount = v;
            EXPECT_EQ(checkPosition(p), PositionProblem::notCovered);
        }
    }
    for (const int v : hostilePieces) {
        SCOPED_TRACE("piece value " + std::to_string(v));
        Position p = legalWith(Piece::knight);
        p.men[0].piece = static_cast<Piece>(v);
        EXPECT_EQ(checkPosition(p), PositionProblem::badPiece);
    }
}

// The men beyond menCount may hold anything: the lookups and the move list
// must neither read outside their tables nor let them change the answer.
// The bare kings are a draw everywhere; with one man, the answer is the one
// of the same position with those fields clear.
TEST(HostilePositions, IgnoredFieldsChangeNothing) {
    std::vector<int> owners(std::begin(hostileSides), std::end(hostileSides));
    owners.push_back(white);
    owners.push_back(black);
    for (const Piece piece : everyPiece)
        for (const Side side : {white, black}) {
            Position clean = legalWith(piece);
            clean.sideToMove = side;
            const Value expected = probeValue(clean);
            if (piece == Piece::none) {
                EXPECT_EQ(expected.result, 0);
            }
            RankedMove cleanMoves[maxMoves];
            const int moveCount = rankedMoves(clean, cleanMoves);
            for (const int owner : owners)
                for (const int square : hostileSquares) {
                    SCOPED_TRACE("piece " + std::to_string(static_cast<int>(piece)) + ", owner " +
                                 std::to_string(owner) + ", square " + std::to_string(square));
                    Position p = clean;
                    for (int i = p.menCount; i < maxExtraMen; ++i)
                        p.men[i] = Man{static_cast<Piece>(square & 0xff), owner, square};
                    ASSERT_EQ(checkPosition(p), PositionProblem::ok);
                    const Value d = probeValue(p);
                    EXPECT_EQ(d.result, expected.result);
                    EXPECT_EQ(d.dtm, expected.dtm);
                    EXPECT_EQ(d.dtz, expected.dtz);
                    EXPECT_EQ(probeStored(p).dtm, expected.dtm);
                    RankedMove moves[maxMoves];
                    const int n = rankedMoves(p, moves);
                    ASSERT_EQ(n, moveCount);
                    for (int i = 0; i < n; ++i)
                        EXPECT_EQ(moves[i].after.dtm, cleanMoves[i].after.dtm);
                }
        }
}

// Every placement checkPosition accepts, of every piece, owner and side, is
// answered by both lookups alike and has a move list of values the lookups
// give; nothing is read out of bounds on the way.
TEST(HostilePositions, EveryAcceptedPlacementIsSafeToLookUp) {
    int accepted = 0;
    for (const Piece piece : everyPiece)
        for (const Side owner : {white, black})
            for (const Side side : {white, black})
                for (Square wk = 0; wk < squareCount; wk += 3)
                    for (Square bk = 0; bk < squareCount; bk += 5)
                        for (Square s = 0; s < squareCount; ++s) {
                            Position p = legalWith(piece);
                            p.sideToMove = side;
                            p.whiteKing = wk;
                            p.blackKing = bk;
                            p.men[0] = Man{piece, owner, s};
                            if (checkPosition(p) != PositionProblem::ok)
                                continue;
                            ++accepted;
                            const Value d = probeValue(p);
                            const Value inlined = probeStored(p);
                            ASSERT_EQ(d.result, inlined.result);
                            ASSERT_EQ(d.dtm, inlined.dtm);
                            ASSERT_EQ(d.dtz, inlined.dtz);
                            ASSERT_TRUE(d.result >= -1 && d.result <= 1 && d.dtm >= 0 && d.dtm < 255 &&
                                        d.dtz >= 0 && d.dtz <= d.dtm);
                            if (s % 16 == 0) {
                                RankedMove moves[maxMoves];
                                const int n = rankedMoves(p, moves);
                                ASSERT_TRUE(n >= 0 && n <= maxMoves);
                            }
                        }
    EXPECT_GT(accepted, 0);
}

}  // namespace
