// Names of moves in SAN and UCI, and castling, checked by hand.

#include <gtest/gtest.h>

#include <string>

#include "position/castling.h"
#include "position/fen.h"
#include "position/notation.h"

using kpk::FenPosition;
using kpk::Move;

namespace {

// Uses EXPECT because an ASSERT returns without a value and would not compile in a function that
// returns a FenPosition. After a failed read the test therefore goes on with whatever f holds.
FenPosition read(const char* fen) {
    FenPosition f;
    const kpk::FenError e = kpk::readFen(fen, f);
    EXPECT_EQ(e.problem, kpk::FenProblem::ok) << fen;
    return f;
}

std::string uci(const Move& m) {
    char text[kpk::maxUciLength];
    return {text, kpk::uciName(m, text)};
}

// The position must be the one before the move: the piece letter, the capture sign and the choice
// between two like men come from it. No castling rights are passed, so O-O is recognised from the
// position and the king's move alone.
std::string san(const kpk::Position& p, const Move& m) {
    char text[kpk::maxSanLength];
    return {text, kpk::sanName(p, m, text)};
}

// Every legal move, castling included, as "uci:san" separated by spaces.
std::string names(const FenPosition& f) {
    Move moves[kpk::maxMoves];
    // Castling moves come only from this overload, which takes the rights beside the position. The
    // moves stay in the generator's order, and the Castling test depends on that order.
    const int n = kpk::legalMoves(f.position, f.castling, moves);
    std::string s;
    for (int i = 0; i < n; ++i) {
        if (i)
            s += ' ';
        s += uci(moves[i]) + ":" + san(f.position, moves[i]);
    }
    return s;
}

}  // namespace

// Each row picks one legal move by its UCI name and checks its SAN name, so the move must be
// generated before its name can be compared.
TEST(Notation, NamesEveryMoveOfHandCheckedPositions) {
    struct Simple {
        const char* fen;
        const char* uciMove;
        const char* sanMove;
    };
    // The rows come in near pairs that differ in one feature. With the white king on h5, d1=Q
    // gives check along d1-h5, and with it on a8 the same move gets no plus sign. With rooks on a1
    // and h1 both reach d1, hence Rad1, but only one reaches a8, hence plain Ra8+. With rooks on
    // a1 and a8 the file does not tell them apart, hence R1a4.
    const Simple simple[] = {
        {"7k/2P5/8/8/8/8/8/K7 w - -", "c7c8q", "c8=Q+"},
        {"7k/2P5/8/8/8/8/8/K7 w - -", "c7c8b", "c8=B"},
        {"7k/4P3/6K1/8/8/8/8/8 w - -", "e7e8r", "e8=R#"},
        {"7k/4P3/6K1/8/8/8/8/8 w - -", "e7e8n", "e8=N"},
        {"8/8/8/8/8/4Pk2/8/K7 b - -", "f3e3", "Kxe3"},
        {"8/8/8/8/8/4Pk2/8/K7 b - -", "f3g4", "Kg4"},
        {"K7/8/8/8/8/8/3p4/7k b - -", "d2d1q", "d1=Q"},
        {"K7/8/8/8/8/8/3p4/7k b - -", "d2d1n", "d1=N"},
        {"K7/8/8/8/8/8/3p4/1k6 b - -", "d2d1q", "d1=Q"},
        {"8/8/8/7K/8/8/3p4/1k6 b - -", "d2d1q", "d1=Q+"},
        {"6k1/8/6K1/8/8/8/8/R7 w - -", "a1a8", "Ra8#"},
        {"6k1/8/6K1/8/8/8/8/R7 w - -", "a1a7", "Ra7"},
        {"6k1/8/6K1/8/8/8/8/R7 w - -", "g6h6", "Kh6"},
        {"7k/8/8/8/8/8/8/K4N2 w - -", "f1g3", "Ng3"},
        {"7k/8/8/8/8/8/8/K5N1 w - -", "g1f3", "Nf3"},
        {"7k/8/8/8/8/8/8/K6N w - -", "h1g3", "Ng3"},
        {"8/8/5N2/8/8/8/8/K6k w - -", "f6g4", "Ng4"},
        {"8/8/8/8/8/8/8/K3N2k w - -", "e1f3", "Nf3"},
        {"8/8/8/8/8/8/8/K3N2k w - -", "e1g2", "Ng2"},
        {"k7/8/8/8/8/8/1B6/K7 w - -", "b2e5", "Be5"},
        {"k7/8/8/8/8/8/1B6/2K5 w - -", "b2c3", "Bc3"},
        {"k7/8/8/8/8/8/8/2K2B2 w - -", "f1g2", "Bg2+"},
        {"8/8/8/8/8/8/4P3/k3K3 w - -", "e2e4", "e4"},
        {"8/8/8/8/3k4/8/4P3/4K3 w - -", "e2e3", "e3+"},
        {"8/8/8/8/8/8/3kP3/K7 w - -", "e2e4", "e4"},
        {"8/8/8/5k2/8/8/4P3/K7 w - -", "e2e4", "e4+"},
        {"3k4/8/8/8/8/8/8/Q3K3 w - -", "a1a8", "Qa8+"},
        {"3k4/8/3K4/8/8/8/8/Q7 w - -", "a1a8", "Qa8#"},
        {"3k4/8/3K4/8/8/8/8/Q7 w - -", "a1g7", "Qg7"},
        {"8/8/8/8/8/3k4/1q6/K7 w - -", "a1b2", "Kxb2"},
        {"k7/8/8/8/8/8/8/4K2R w K - 0 1", "e1g1", "O-O"},
        {"5k2/8/8/8/8/8/8/4K2R w K - 0 1", "e1g1", "O-O+"},
        {"7k/8/8/8/8/8/8/R3K3 w Q - 0 1", "e1c1", "O-O-O"},
        {"3k4/8/8/8/8/8/8/R3K3 w Q - 0 1", "e1c1", "O-O-O+"},
        {"r3k3/8/8/8/8/8/8/4K3 b q - 0 1", "e8c8", "O-O-O"},
        {"r3k3/8/8/8/8/8/8/3K4 b q - 0 1", "e8c8", "O-O-O+"},
        {"4k2r/8/8/8/8/8/8/5K2 b k - 0 1", "e8g8", "O-O+"},
        {"4k2r/8/8/8/8/8/8/5K2 b k - 0 1", "h8h1", "Rh1+"},
        // Two men of one kind that reach the same square: the file, else the rank.
        {"4k3/8/8/8/8/8/4K3/R6R w - -", "a1d1", "Rad1"},
        {"4k3/8/8/8/8/8/4K3/R6R w - -", "h1f1", "Rhf1"},
        {"4k3/8/8/8/8/8/4K3/R6R w - -", "a1a8", "Ra8+"},
        {"R7/8/8/8/8/8/8/R3K2k w - -", "a1a4", "R1a4"},
        {"R7/8/8/8/8/8/8/R3K2k w - -", "a8a4", "R8a4"},
        {"7k/8/8/8/8/8/n3n3/K7 b - -", "e2c3", "Nec3"},
        // En passant: a capture, named by the pawn's file, onto the square
        // the pushed pawn passed.
        {"8/8/8/3pP3/8/8/8/K6k w - d6", "e5d6", "exd6"},
        {"8/8/8/8/3pP3/8/8/4K2k b - e3", "d4e3", "dxe3"},
    };
    for (const Simple& c : simple) {
        SCOPED_TRACE(std::string(c.fen) + " " + c.uciMove);
        const FenPosition f = read(c.fen);
        Move moves[kpk::maxMoves];
        const int n = kpk::legalMoves(f.position, f.castling, moves);
        // Stays -1 when no legal move has the wanted name.
        int found = -1;
        for (int i = 0; i < n; ++i)
            if (uci(moves[i]) == c.uciMove)
                found = i;
        // Must stop the test here, since moves[-1] would be read next. The message lists the moves
        // that were generated.
        ASSERT_GE(found, 0) << names(f);
        EXPECT_EQ(san(f.position, moves[found]), c.sanMove);
    }
}

// A UCI name depends on the move alone, with no position needed, so a1h8 can be named without any
// piece there. The promotion letter is lower case for both sides: 52 to 60 is e7e8 for white, 11
// to 3 is d2d1 for black.
TEST(Notation, UciNames) {
    EXPECT_EQ(uci(Move{52, 60, kpk::Piece::queen}), "e7e8q");
    EXPECT_EQ(uci(Move{52, 60, kpk::Piece::knight}), "e7e8n");
    EXPECT_EQ(uci(Move{0, 63, kpk::Piece::none}), "a1h8");
    EXPECT_EQ(uci(Move{11, 3, kpk::Piece::rook}), "d2d1r");
    EXPECT_EQ(uci(Move{11, 3, kpk::Piece::bishop}), "d2d1b");
}

TEST(Castling, MovesAndRights) {
    struct Case {
        const char* fen;
        const char* moves;  // every legal move, castling among the king's
    };
    // The lists are ordered by from square, then by to square, with castling sorted by the king's
    // target. That puts e1g1 (6) between e1f1 (5) and e1d2 (11), and e8c8 (58) ahead of e8d8 (59).
    const Case cases[] = {
        {"k7/8/8/8/8/8/8/4K2R w K - 0 1",
         "e1d1:Kd1 e1f1:Kf1 e1g1:O-O e1d2:Kd2 e1e2:Ke2 e1f2:Kf2 h1f1:Rf1 h1g1:Rg1 h1h2:Rh2 "
         "h1h3:Rh3 h1h4:Rh4 h1h5:Rh5 h1h6:Rh6 h1h7:Rh7 h1h8:Rh8+"},
        // The black king on g2 guards f1 and g1.
        {"8/8/8/8/8/8/6k1/4K2R w K - 0 1",
         "e1d1:Kd1 e1d2:Kd2 e1e2:Ke2 h1f1:Rf1 h1g1:Rg1+ h1h2:Rh2+ h1h3:Rh3 h1h4:Rh4 h1h5:Rh5 "
         "h1h6:Rh6 h1h7:Rh7 h1h8:Rh8"},
        {"8/8/8/8/8/2k5/8/R3K3 w Q - 0 1",
         "a1b1:Rb1 a1c1:Rc1+ a1d1:Rd1 a1a2:Ra2 a1a3:Ra3+ a1a4:Ra4 a1a5:Ra5 a1a6:Ra6 a1a7:Ra7 "
         "a1a8:Ra8 e1c1:O-O-O e1d1:Kd1 e1f1:Kf1 e1e2:Ke2 e1f2:Kf2"},
        // The black king on b2 guards c1, which the king would cross.
        {"8/8/8/8/8/8/1k6/R3K3 w Q - 0 1",
         "a1b1:Rb1+ a1c1:Rc1 a1d1:Rd1 a1a2:Ra2+ a1a3:Ra3 a1a4:Ra4 a1a5:Ra5 a1a6:Ra6 a1a7:Ra7 "
         "a1a8:Ra8 e1d1:Kd1 e1f1:Kf1 e1d2:Kd2 e1e2:Ke2 e1f2:Kf2"},
        // Black to move: the right is white's.
        {"8/8/8/8/8/8/8/4K1kR b K - 0 1", "g1h1:Kxh1 g1g2:Kg2"},
        {"r3k3/8/8/8/8/8/8/4K3 b q - 0 1",
         "a8a1:Ra1+ a8a2:Ra2 a8a3:Ra3 a8a4:Ra4 a8a5:Ra5 a8a6:Ra6 a8a7:Ra7 a8b8:Rb8 a8c8:Rc8 "
         "a8d8:Rd8 e8d7:Kd7 e8e7:Ke7 e8f7:Kf7 e8c8:O-O-O e8d8:Kd8 e8f8:Kf8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fen);
        // Compares the whole list as one string, so a missing, additional or misplaced move fails
        // as well as a wrong name.
        EXPECT_EQ(names(read(c.fen)), c.moves);
    }

    const FenPosition f = read("k7/8/8/8/8/8/8/4K2R w K - 0 1");
    // Castling is stored as the king's two-square move alone, e1 (4) to g1 (6). play has to move
    // the rook as well.
    const Move castle{4, 6, kpk::Piece::none};
    EXPECT_TRUE(kpk::isCastling(f.position, castle));
    const kpk::Position after = kpk::play(f.position, castle);
    EXPECT_EQ(after.whiteKing, 6);
    ASSERT_EQ(after.menCount, 1);
    // The rook has gone from h1 (7) to f1 (5), the square the king crossed.
    EXPECT_EQ(after.men[0].square, 5);
    EXPECT_EQ(after.men[0].piece, kpk::Piece::rook);
    EXPECT_EQ(kpk::castlingRightsAfter(f.position, f.castling, castle), kpk::noCastling);
    // A rook move from h1 to h2 (15) gives up the right just as a king move does.
    EXPECT_EQ(kpk::castlingRightsAfter(f.position, f.castling, Move{7, 15, kpk::Piece::none}),
              kpk::noCastling);
    // One step to f1 is an ordinary king move, even though the right is still there.
    EXPECT_FALSE(kpk::isCastling(f.position, Move{4, 5, kpk::Piece::none}));

    const FenPosition queenside = read("r3k3/8/8/8/8/8/8/4K3 b q - 0 1");
    // On the queenside the king goes from e8 (60) to c8 (58) and the rook from a8 (56) to d8 (59).
    const kpk::Position castled = kpk::play(queenside.position, Move{60, 58, kpk::Piece::none});
    EXPECT_EQ(castled.blackKing, 58);
    ASSERT_EQ(castled.menCount, 1);
    EXPECT_EQ(castled.men[0].square, 59);

    const FenPosition black = read("8/8/8/8/8/8/8/4K1kR b K - 0 1");
    // Black's step from g1 to g2 (14) touches neither white's king nor its rook, so the right
    // stays.
    EXPECT_EQ(kpk::castlingRightsAfter(black.position, black.castling, Move{6, 14, kpk::Piece::none}),
              kpk::whiteKingside);
    // Capturing on h1 (7) ends white's right although white has not moved, so the to square
    // matters as much as the from square.
    EXPECT_EQ(kpk::castlingRightsAfter(black.position, black.castling, Move{6, 7, kpk::Piece::none}),
              kpk::noCastling);
}
