// Legal moves of the covered endings, against a square-by-square generator,
// the reference solver's idea of a legal placement, and hand-checked cases.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "naive_moves.h"
#include "position/fen.h"
#include "position/position.h"
#include "reference/solver.h"
#include "support/positions.h"
#include "support/reference_values.h"

using kpk::Move;
using kpk::Piece;
using kpk::Position;
using kpk::PositionProblem;

namespace {

// The name is turned into a1 = 0, b1 = 1, up to h8 = 63; "e8" gives 7 * 8 + 4 = 60. Nothing is
// range-checked, which the cases below use: "d9" gives 8 * 8 + 3 = 67, a square off the board.
int sq(const char* name) { return (name[1] - '1') * 8 + (name[0] - 'a'); }

// Long algebraic names, such as "e7e8q", separated by spaces.
std::string movesOf(const std::vector<Move>& moves) {
    std::string s;
    for (const Move& m : moves) {
        if (!s.empty())
            s += ' ';
        // Each square is the reverse of sq: 12 prints as 'a' + 4 and '1' + 1, so "e2".
        for (const int square : {m.from, m.to}) {
            s += static_cast<char>('a' + square % 8);
            s += static_cast<char>('1' + square / 8);
        }
        // The letter is found by the enumerator's value less one, so this relies on knight to
        // queen having the values 2 to 5. Reordering Piece would change the letters without a
        // compile error.
        if (m.promotion != Piece::none)
            s += "?nbrq"[static_cast<int>(m.promotion) - 1];
    }
    return s;
}

// Writes the moves in the order legalMoves produced them, without sorting, so any test that
// compares these strings checks the order of generation as well as the set of moves.
std::string movesOf(const Position& p) {
    Move moves[kpk::maxMoves];
    return movesOf(std::vector<Move>(moves, moves + kpk::legalMoves(p, moves)));
}

// Leaving out the last three arguments gives the bare kings; the square passed on is then 0. The
// result may be an illegal position, since nothing is checked here.
Position make(int side, const char* wk, const char* bk, Piece piece = Piece::none, int owner = 0,
              const char* square = nullptr) {
    return kpk::threeMen(side, sq(wk), sq(bk), piece, owner, square ? sq(square) : 0);
}

// p with one more man.
Position adding(Position p, Piece piece, int owner, const char* square) {
    // The new man goes into the first uncounted slot and only then is the count raised, so the
    // existing men keep their indices. The array must have a free slot. p is a copy, so the
    // caller's position is unchanged.
    p.men[p.menCount++] = kpk::Man{piece, owner, sq(square)};
    return p;
}

// p with a man beside it that it does not count.
Position ignoring(Position p, Piece piece, int owner, int square) {
    // The man is written just past the counted ones and menCount stays as it was. A check that
    // looked at all slots instead of the first menCount would trip over the bad owner or square
    // placed here.
    p.men[p.menCount] = kpk::Man{piece, owner, square};
    return p;
}

// Sets the square without asking whether a pawn could just have passed over it, so that both good
// and bad en passant squares can be built.
Position withEnPassant(Position p, const char* square) {
    p.enPassant = sq(square);
    return p;
}

// Changes the count alone, leaving the men as they are, so the position can claim more men than
// were placed, or a negative number.
Position withCount(Position p, int count) {
    p.menCount = count;
    return p;
}

// Every placement of the kings and a piece of that owner, or the bare kings.
template <class F>
void forEachPlacement(Piece piece, int owner, int side, F&& f) {
    // Nothing is filtered: kings on one square, adjacent kings and pawns on the back ranks are all
    // passed to f, which has to sort them out. A piece gives 64 * 64 * 64 = 262144 calls, the bare
    // kings 4096.
    for (int wk = 0; wk < 64; ++wk)
        for (int bk = 0; bk < 64; ++bk) {
            if (piece == Piece::none) {
                // Without a piece there is no third square to vary, and owner plays no part, so
                // each pair of kings is passed once.
                f(kpk::threeMen(side, wk, bk));
                continue;
            }
            for (int s = 0; s < 64; ++s)
                f(kpk::threeMen(side, wk, bk, piece, owner, s));
        }
}

}  // namespace

// Each case expects one named problem, and many differ from a neighbour in a single detail, so
// that the detail alone decides the answer. A rook on e4 against a king on e8 is refused with
// White to move, but accepted with Black to move.
TEST(CheckPosition, NamesEachProblem) {
    struct Case {
        Position p;
        PositionProblem expected;
    };
    // Plain numbers stand where a square name is not needed or cannot express the value: 4 is e1,
    // 60 is e8, and 64 is one past h8. An en passant square must lie directly behind a pawn of the
    // side that just moved and be empty: d6 fits a black pawn on d5 but not one on d4, and d3
    // behind a white pawn on d4 fails when the black king stands there.
    const Case cases[] = {
        {make(0, "e1", "e8", Piece::pawn, 0, "e2"), PositionProblem::ok},
        {make(1, "e1", "e8"), PositionProblem::ok},
        {kpk::threeMen(2, 4, 60), PositionProblem::badSide},
        {kpk::threeMen(0, 4, 60, Piece::rook, 3, 0), PositionProblem::badSide},
        {ignoring(kpk::threeMen(0, 4, 60), Piece::rook, 3, 0), PositionProblem::ok},  // a man not counted
        {kpk::threeMen(0, 4, 60, static_cast<Piece>(6), 0, 0), PositionProblem::badPiece},
        {kpk::threeMen(0, 64, 60), PositionProblem::offBoard},
        {kpk::threeMen(0, 4, -1), PositionProblem::offBoard},
        {kpk::threeMen(0, 4, 60, Piece::knight, 0, 64), PositionProblem::offBoard},
        {ignoring(kpk::threeMen(0, 4, 60), Piece::knight, 0, 99), PositionProblem::ok},
        {withCount(kpk::threeMen(0, 4, 60), 3), PositionProblem::notCovered},
        {withCount(kpk::threeMen(0, 4, 60), -1), PositionProblem::notCovered},
        {make(0, "e1", "e1"), PositionProblem::sharedSquare},
        {make(0, "e1", "e8", Piece::queen, 1, "e8"), PositionProblem::sharedSquare},
        {make(1, "e4", "e5"), PositionProblem::kingsAdjacent},
        {make(0, "a1", "b2", Piece::rook, 0, "h8"), PositionProblem::kingsAdjacent},
        {make(0, "e1", "e8", Piece::pawn, 0, "a8"), PositionProblem::pawnOnBackRank},
        {make(1, "e1", "e8", Piece::pawn, 1, "a1"), PositionProblem::pawnOnBackRank},
        {make(0, "e1", "e8", Piece::rook, 0, "e4"), PositionProblem::sideNotToMoveInCheck},
        {make(1, "e1", "e8", Piece::rook, 0, "e4"), PositionProblem::ok},  // white just checked
        {make(1, "e1", "h8", Piece::pawn, 1, "d2"), PositionProblem::sideNotToMoveInCheck},
        {make(0, "e1", "h8", Piece::pawn, 1, "d2"), PositionProblem::ok},
        {make(0, "a1", "h8", Piece::bishop, 0, "c3"), PositionProblem::sideNotToMoveInCheck},
        // A king between them blocks the line.
        {make(0, "d4", "h8", Piece::bishop, 0, "a1"), PositionProblem::ok},
        {make(0, "e4", "h8", Piece::queen, 0, "a8"), PositionProblem::sideNotToMoveInCheck},
        {withEnPassant(make(0, "e1", "e8", Piece::pawn, 1, "d5"), "d6"), PositionProblem::ok},
        {withEnPassant(make(0, "e1", "e8", Piece::pawn, 1, "d4"), "d6"), PositionProblem::badEnPassant},
        {withEnPassant(make(0, "e1", "e8", Piece::pawn, 0, "d5"), "d6"), PositionProblem::badEnPassant},
        {withEnPassant(make(1, "e1", "e8", Piece::pawn, 0, "d4"), "d3"), PositionProblem::ok},
        {withEnPassant(make(1, "e1", "d3", Piece::pawn, 0, "d4"), "d3"), PositionProblem::badEnPassant},
        {withEnPassant(make(0, "e1", "e8", Piece::pawn, 1, "d5"), "d9"), PositionProblem::offBoard},
    };
    for (const Case& c : cases) {
        // The details of men[0] are printed whatever menCount says, so for cases without a counted
        // man they describe an unused slot.
        SCOPED_TRACE(testing::Message() << "side " << c.p.sideToMove << " wk " << c.p.whiteKing
                                        << " bk " << c.p.blackKing << " men " << c.p.menCount
                                        << " piece " << static_cast<int>(c.p.men[0].piece) << " owner "
                                        << c.p.men[0].owner << " on " << c.p.men[0].square
                                        << " en passant " << c.p.enPassant);
        EXPECT_EQ(kpk::checkPosition(c.p), c.expected);
    }
}

// The reference solver's legal placements of King and Pawn versus King are
// exactly those checkPosition accepts.
TEST(CheckPosition, AgreesWithTheReferenceSolverOnEveryPawnPlacement) {
    // Counted per side to move, because the two totals differ: a placement with the black king
    // attacked by the pawn is legal with Black to move only.
    int legal[2] = {0, 0};
    for (int side = 0; side < 2; ++side)
        forEachPlacement(Piece::pawn, 0, side, [&](const Position& p) {
            // The reference lists the pawn between the two kings, unlike threeMen, which takes
            // both kings first. All four fields are integers, so a swapped pair would compile and
            // compare different positions.
            const reference::Position r{p.sideToMove, p.whiteKing, p.men[0].square, p.blackKing};
            const bool accepted = kpk::checkPosition(p) == PositionProblem::ok;
            // A failed ASSERT inside the lambda returns from the lambda only, so the remaining
            // placements are still compared and can report failures of their own.
            ASSERT_EQ(accepted, reference::isLegal(r)) << reference::describe(r);
            legal[side] += accepted;
        });
    // The README's totals for files a to d, doubled by the mirror image.
    EXPECT_EQ(legal[0], 2 * 81664);
    // The two totals are 163328 and 168024, together 331352, the same number of positions the
    // bitbase test expects to compare.
    EXPECT_EQ(legal[1], 2 * 84012);
}

// The number of legal moves summed over every placement of King and Pawn
// versus King, for each side to move: a recorded signature.
TEST(LegalMoves, TotalOverEveryPawnPlacement) {
    // Only accepted placements are given to legalMoves, so the sums depend on checkPosition as
    // well: a change in either one moves them.
    long total[2] = {0, 0};
    for (int side = 0; side < 2; ++side)
        forEachPlacement(Piece::pawn, 0, side, [&](const Position& p) {
            Move moves[kpk::maxMoves];
            if (kpk::checkPosition(p) == PositionProblem::ok)
                total[side] += kpk::legalMoves(p, moves);
        });
    // Spread over the 163328 legal placements this is about 7.6 moves each; Black's total comes to
    // about 6 for each of its 168024.
    EXPECT_EQ(total[0], 1245620);
    EXPECT_EQ(total[1], 1003214);
}

// Every placement of every piece, either owner, either side to move: the same
// legality and the same moves, in the same order, as the square-by-square
// generator.
TEST(LegalMoves, AgreeWithTheSquareBySquareGenerator) {
#ifdef NDEBUG
    // A placement is compared when the running stride is a multiple of these numbers, so 1 keeps
    // everything and 7 keeps one in seven. They are odd and so share no factor with 64, which
    // makes the sampled squares shift from one run of 64 to the next instead of repeating.
    constexpr long thinEvery = 1, thinOthers = 7;
#else
    constexpr long thinEvery = 5, thinOthers = 37;
#endif
    long compared = 0;
    // Runs on across pieces, owners and sides, and counts placements before any legality check, so
    // the sample does not depend on what checkPosition answers.
    long stride = 0;
    // The bare kings pass through this loop once for each owner although owner does not affect
    // them, so their placements are visited twice.
    for (const Piece piece : {Piece::none, Piece::pawn, Piece::knight, Piece::bishop, Piece::rook,
                              Piece::queen})
        for (int owner = 0; owner < 2; ++owner)
            for (int side = 0; side < 2; ++side)
                forEachPlacement(piece, owner, side, [&](const Position& p) {
                    // Every placement of the bare kings and the pawn, a
                    // thinned-out sample of the others; in debug builds
                    // (the sanitizer runs among them) fewer still.
                    const bool every = piece == Piece::none || piece == Piece::pawn;
                    if (++stride % (every ? thinEvery : thinOthers) != 0)
                        return;
                    const bool accepted = kpk::checkPosition(p) == PositionProblem::ok;
                    // Legality is compared before moves are generated, so an illegal placement
                    // that both sides refuse still counts as checked, though not in compared.
                    ASSERT_EQ(accepted, naive::legal(p))
                        << "piece " << static_cast<int>(piece) << " owner " << owner << " side "
                        << side << " wk " << p.whiteKing << " bk " << p.blackKing << " on "
                        << p.men[0].square;
                    if (!accepted)
                        return;
                    // Comparing the text makes a difference in order fail just as a missing or
                    // extra move does.
                    ASSERT_EQ(movesOf(p), movesOf(naive::legalMoves(p)))
                        << "piece " << static_cast<int>(piece) << " owner " << owner << " side "
                        << side << " wk " << p.whiteKing << " bk " << p.blackKing << " on "
                        << p.men[0].square;
                    ++compared;
                });
    // Guards against passing with hardly anything compared. In the full run the pawn placements
    // give about 2 * 331352 = 662704 comparisons, so reaching a million also needs the other
    // pieces. The debug run has to exceed 200000.
    EXPECT_GT(compared, 1000000 / thinEvery);
}

// The expected text fixes the order too: moves ascend by starting square, then by target square,
// with promotions on one target listed queen, rook, bishop, knight. With a white king on e1 and a
// pawn on e2, the king's moves from square 4 therefore precede the pawn's from square 12.
TEST(LegalMoves, HandCheckedCases) {
    struct Case {
        const char* name;
        Position p;
        const char* moves;
    };
    // The "no step back" cases need the attacked line to run on through the square the king
    // leaves. With a rook on e1 and the king on e5, e5e6 is absent from the list; attacks that
    // stopped at the king's present square would wrongly allow it. An empty list stands for mate
    // and stalemate alike, which this test does not tell apart.
    const Case cases[] = {
        {"pawn on its start square pushes once or twice", make(0, "e1", "e8", Piece::pawn, 0, "e2"),
         "e1d1 e1f1 e1d2 e1f2 e2e3 e2e4"},
        {"black pawn's double push is listed first (lower square)",
         make(1, "e1", "e8", Piece::pawn, 1, "d7"), "d7d5 d7d6 e8e7 e8f7 e8d8 e8f8"},
        {"double push blocked on the second square", make(0, "a1", "e4", Piece::pawn, 0, "e2"),
         "a1b1 a1a2 a1b2 e2e3"},
        {"double push blocked on the first square", make(0, "a1", "e3", Piece::pawn, 0, "e2"),
         "a1b1 a1a2 a1b2"},
        {"pawn blocked by its own king", make(0, "e3", "a8", Piece::pawn, 0, "e2"),
         "e3d2 e3f2 e3d3 e3f3 e3d4 e3e4 e3f4"},
        {"promotion to each piece, queen first", make(0, "a1", "h1", Piece::pawn, 0, "c7"),
         "a1b1 a1a2 a1b2 c7c8q c7c8r c7c8b c7c8n"},
        {"black promotes on the first rank", make(1, "a8", "h8", Piece::pawn, 1, "d2"),
         "d2d1q d2d1r d2d1b d2d1n h8g7 h8h7 h8g8"},
        {"the lone king takes an unprotected pawn", make(1, "a1", "e4", Piece::pawn, 0, "e3"),
         "e4d3 e4e3 e4f3 e4d5 e4e5 e4f5"},
        {"the lone king may not take a protected pawn", make(1, "e2", "e4", Piece::pawn, 0, "e3"),
         "e4d5 e4e5 e4f5"},
        {"a protected rook stays", make(1, "c1", "b3", Piece::rook, 0, "b2"),
         "b3a3 b3c3 b3a4 b3c4"},
        {"no step back along the rook's line", make(1, "h1", "e5", Piece::rook, 0, "e1"),
         "e5d4 e5f4 e5d5 e5f5 e5d6 e5f6"},
        {"no step back along the bishop's diagonal", make(1, "h1", "d4", Piece::bishop, 0, "a1"),
         "d4d3 d4e3 d4c4 d4e4 d4c5 d4d5"},
        {"a white king shields the line", make(1, "e3", "e6", Piece::rook, 0, "e1"),
         "e6d5 e6e5 e6f5 e6d6 e6f6 e6d7 e6e7 e6f7"},
        {"the rook's rank stops at its own king", make(0, "c1", "e3", Piece::rook, 0, "a1"),
         "a1b1 a1a2 a1a3 a1a4 a1a5 a1a6 a1a7 a1a8 c1b1 c1d1 c1b2 c1c2"},
        {"the queen's diagonal stops at its own king", make(0, "e4", "g2", Piece::queen, 0, "a8"),
         "e4d3 e4e3 e4d4 e4f4 e4d5 e4e5 e4f5 a8a1 a8a2 a8a3 a8a4 a8a5 a8d5 a8a6 a8c6 a8a7 a8b7 "
         "a8b8 a8c8 a8d8 a8e8 a8f8 a8g8 a8h8"},
        {"checkmate by a queen", make(1, "f6", "h8", Piece::queen, 0, "g7"), ""},
        {"checkmate by a rook", make(1, "g6", "h8", Piece::rook, 0, "a8"), ""},
        {"stalemate by a pawn", make(1, "f7", "h8", Piece::pawn, 0, "g6"), ""},
        {"stalemate in the corner by the king and pawn", make(1, "b6", "a8", Piece::pawn, 0, "a7"),
         ""},
        {"knight moves", make(0, "h1", "h8", Piece::knight, 0, "b1"),
         "b1d2 b1a3 b1c3 h1g1 h1g2 h1h2"},
        {"the bare kings", make(1, "e4", "e6"), "e6d6 e6f6 e6d7 e6e7 e6f7"},
        {"black's rook and the white king", make(0, "e1", "e8", Piece::rook, 1, "d8"),
         "e1f1 e1e2 e1f2"},
        // A pinned man moves along the line of its pin, up to and onto the
        // man that pins it.
        {"a rook pinned on its file takes the rook that pins it",
         adding(make(0, "e1", "h8", Piece::rook, 0, "e4"), Piece::rook, 1, "e8"),
         "e1d1 e1f1 e1d2 e1e2 e1f2 e4e2 e4e3 e4e5 e4e6 e4e7 e4e8"},
        {"a bishop pinned on its diagonal takes the bishop that pins it",
         adding(make(1, "e1", "h8", Piece::bishop, 1, "f6"), Piece::bishop, 0, "c3"),
         "f6c3 f6d4 f6e5 f6g7 h8g7 h8h7 h8g8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This leaves the whole test on failure, so a mistyped case is reported as an illegal
        // position instead of as a puzzling difference in moves.
        ASSERT_EQ(kpk::checkPosition(c.p), PositionProblem::ok);
        EXPECT_EQ(movesOf(c.p), c.moves);
    }
}

// The question is always about the king of the side to move. A white queen on e4 attacks a king on
// e8, yet the answer is false with White to move, and a black pawn on e4 does check a white king
// on d3.
TEST(InCheck, OnlyTheLoneKingIsEverChecked) {
    struct Case {
        Position p;
        bool check;
    };
    const Case cases[] = {
        {make(1, "e1", "e8", Piece::rook, 0, "e4"), true},
        {make(1, "e1", "e8", Piece::rook, 0, "d4"), false},
        {make(1, "e1", "d6", Piece::pawn, 0, "e5"), true},
        {make(1, "e1", "f4", Piece::pawn, 0, "e5"), false},  // a pawn attacks forward only
        {make(0, "d3", "h8", Piece::pawn, 1, "e4"), true},
        {make(0, "e1", "e8", Piece::queen, 0, "e4"), false},  // white to move: no check on white
        {make(1, "e1", "a8", Piece::bishop, 0, "h1"), true},
        {make(1, "d5", "a8", Piece::bishop, 0, "h1"), false},  // the white king blocks
        {make(0, "e4", "e6"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(movesOf(c.p));
        EXPECT_EQ(kpk::inCheck(c.p), c.check);
    }
}

// Follows single moves through play and looks at every field they should change: the man's square
// and kind, the count of men, the king's square, the en passant square and the side to move.
TEST(Play, MovesTakesAndPromotes) {
    const Position pawn = make(0, "e1", "e8", Piece::pawn, 0, "e2");
    const Position pushed = kpk::play(pawn, Move{sq("e2"), sq("e4"), Piece::none});
    EXPECT_EQ(pushed.menCount, 1);
    EXPECT_EQ(pushed.men[0].square, sq("e4"));
    EXPECT_EQ(pushed.men[0].piece, Piece::pawn);
    EXPECT_EQ(pushed.enPassant, kpk::noSquare);  // no black pawn to take it
    EXPECT_EQ(pushed.sideToMove, 1);

    // The promoted man keeps its slot and its owner, and only its kind and square change, so
    // men[0] is still the one to look at.
    const Position promoted =
        kpk::play(make(1, "a8", "h8", Piece::pawn, 1, "d2"), Move{sq("d2"), sq("d1"), Piece::knight});
    EXPECT_EQ(promoted.menCount, 1);
    EXPECT_EQ(promoted.men[0].piece, Piece::knight);
    EXPECT_EQ(promoted.men[0].owner, 1);
    EXPECT_EQ(promoted.men[0].square, sq("d1"));
    EXPECT_EQ(promoted.sideToMove, 0);

    // The king takes the last man, so the count falls to 0 and the result must be accepted as a
    // legal position of bare kings.
    const Position before = make(1, "a1", "e4", Piece::pawn, 0, "e3");
    const Move capture{sq("e4"), sq("e3"), Piece::none};
    EXPECT_TRUE(kpk::isCapture(before, capture));
    EXPECT_TRUE(kpk::isZeroing(before, capture));
    const Position taken = kpk::play(before, capture);
    EXPECT_EQ(taken.menCount, 0);
    EXPECT_EQ(taken.blackKing, sq("e3"));
    EXPECT_EQ(kpk::checkPosition(taken), PositionProblem::ok);

    // The same king from the same position, but onto an empty square: neither a capture nor a
    // zeroing move. The two lines after it show that a quiet pawn move is zeroing while a king
    // move beside a pawn is not.
    const Move step{sq("e4"), sq("d4"), Piece::none};
    EXPECT_FALSE(kpk::isCapture(before, step));
    EXPECT_FALSE(kpk::isZeroing(before, step));
    EXPECT_TRUE(kpk::isZeroing(pawn, Move{sq("e2"), sq("e3"), Piece::none}));
    EXPECT_FALSE(kpk::isZeroing(pawn, Move{sq("e1"), sq("d1"), Piece::none}));
}

namespace {

// The FEN of the position after m in p, en passant square included.
std::string fenAfter(const Position& p, const Move& m) {
    kpk::FenPosition f;
    f.position = kpk::play(p, m);
    // FenPosition has an en passant field of its own beside the one inside position, so the square
    // play has set is copied across for the text to be written from f.
    f.enPassant = f.position.enPassant;
    char text[kpk::maxFenWriteLength];
    // The value writeFen returns bounds the string, so no terminating null is relied on, and the
    // text is copied before the local buffer goes away.
    return {text, kpk::writeFen(f, text)};
}

}  // namespace

// Every double push of a pawn with another pawn, of either colour, on the
// rank the pushed pawn reaches: the FEN after the move, en passant square
// included, is the independent solver's. The square is set exactly where a
// pawn of the other side beside it may take there.
TEST(Play, ADoublePushGivesTheEnPassantSquareWhereThePawnBesideMayTake) {
    namespace four = reference::four;
    // squares counts those pushes after which an en passant square was set, so pushes - squares
    // counts those that left none.
    long pushes = 0, squares = 0;
    for (const int pusher : {kpk::white, kpk::black})
        for (const int owner : {kpk::white, kpk::black})
            for (int file = 0; file < 8; ++file)
                for (int other = 0; other < 8; ++other)
                    for (int kings = 0; kings < 64 * 64; ++kings) {
                        // Ranks count from 0, so 1 and 6 are the second and the seventh. For file
                        // 4 the push is 12 to 28 (e2e4) for White and 52 to 36 (e7e5) for Black.
                        const int start = kpk::makeSquare(file, pusher == kpk::white ? 1 : 6);
                        const Move push{start, start + (pusher == kpk::white ? 16 : -16), Piece::none};
                        // One counter holds both kings: the quotient by 64 is White's square and
                        // the remainder Black's, which covers all 4096 pairs.
                        Position p = kpk::threeMen(pusher, kings / 64, kings % 64, Piece::pawn, pusher, start);
                        p = adding(p, Piece::pawn, owner, "a1");
                        // adding takes a square by name, so the second pawn goes in on a1 and is
                        // moved at once to its computed square on the rank the push reaches. When
                        // other equals file it stands on the target itself, and the push drops out
                        // below as blocked.
                        p.men[1].square = kpk::makeSquare(other, kpk::rankOf(push.to));
                        if (kpk::checkPosition(p) != PositionProblem::ok)
                            continue;
                        Move moves[kpk::maxMoves];
                        const int count = kpk::legalMoves(p, moves);
                        // A push can be missing because a man stands in its way or because it
                        // would leave the pusher's own king in check. play is asked only about
                        // pushes that legalMoves lists.
                        if (std::none_of(moves, moves + count,
                                         [&](const Move& m) { return m.from == push.from && m.to == push.to; }))
                            continue;
                        const four::Placement before = support::placementOf(p);
                        ASSERT_EQ(fenAfter(p, push), four::fen(four::play(before, four::Move{push.from, push.to})))
                            << "after " << movesOf({push}) << " from " << four::fen(before);
                        ++pushes;
                        squares += kpk::play(p, push).enPassant != kpk::noSquare;
                    }
    // Both outcomes have to occur at least once; otherwise the comparison would say nothing about
    // when the square is set and when it is left out.
    EXPECT_GT(squares, 0);
    EXPECT_GT(pushes - squares, 0);
}

// Counting the positions reached in four plies, move by move: the recorded
// count (a signature that catches any change of behaviour) and the
// square-by-square generator's count.
TEST(LegalMoves, PerftCounts) {
    struct Case {
        const char* name;
        Position start;
        long count;
    };
    // In the second case the pawn can go c3c2 on the first ply and c2c1 on the third, so
    // promotions and White's replies to them fall within the four plies.
    const Case cases[] = {
        {"KPK", make(0, "e1", "e8", Piece::pawn, 0, "e2"), 1424},
        {"KPK, black pawn near promotion", make(1, "a5", "h5", Piece::pawn, 1, "c3"), 1608},
        {"KQK", make(0, "d4", "e6", Piece::queen, 0, "a1"), 16541},
        {"KRK", make(1, "c3", "f6", Piece::rook, 1, "h8"), 23058},
        {"KBK", make(0, "c3", "f6", Piece::bishop, 0, "d5"), 16536},
        {"KNK", make(1, "c3", "f6", Piece::knight, 1, "d4"), 9453},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(kpk::checkPosition(c.start), PositionProblem::ok);
        // A lambda cannot name itself, so it receives itself as self and passes that on at each
        // level. naiveMoves selects the generator for the whole tree.
        auto perft = [](auto& self, const Position& p, int depth, bool naiveMoves) -> long {
            // Only lines that reach the full depth count. A mate or stalemate earlier has no moves
            // to loop over and adds 0. From the first case a depth of 1 would give 6, one for each
            // move in its hand-checked list.
            if (depth == 0)
                return 1;
            std::vector<Move> moves;
            if (naiveMoves) {
                moves = naive::legalMoves(p);
            } else {
                Move buffer[kpk::maxMoves];
                moves.assign(buffer, buffer + kpk::legalMoves(p, buffer));
            }
            long n = 0;
            for (const Move& m : moves)
                n += self(self, kpk::play(p, m), depth - 1, naiveMoves);
            return n;
        };
        const long ours = perft(perft, c.start, 4, false);
        EXPECT_EQ(ours, c.count);
        // Both runs advance with kpk::play, so this comparison isolates the move generator. An
        // error in play that affects both runs alike can show only against the recorded count.
        EXPECT_EQ(ours, perft(perft, c.start, 4, true));
    }
}
