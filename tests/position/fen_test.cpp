// Reading and writing FEN: every reason for rejecting a text with its
// message, the forms that are accepted, and the round trip through writeFen.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "position/fen.h"
#include "support/positions.h"

using kpk::FenError;
using kpk::FenPosition;
using kpk::FenProblem;
using kpk::FenSyntax;
using kpk::Piece;

namespace {

// The buffer is filled by formatFenError and copied into the string by the length the call
// returns, so nothing here relies on a terminating null. The buffer dies with this function, which
// is why a std::string is handed out and not a view of it.
std::string message(const FenError& e) {
    char text[kpk::maxFenMessageLength];
    return {text, kpk::formatFenError(e, text)};
}

// Calls writeFen without counters, so the text ends in the defaults "0 1" whatever counters the
// position was read with. A text such as "... b q - 3 20" therefore does not come back unchanged
// through this helper.
std::string written(const FenPosition& f) {
    char text[kpk::maxFenWriteLength];
    return {text, kpk::writeFen(f, text)};
}

}  // namespace

// Each row is read as a plain FEN and compared by problem, and by exact message where the row
// gives one. A null message means the wording is left to another row with the same problem, so
// keep at least one full text per problem when rows are removed. The length limit has its own
// test, BoundsTheLength.
TEST(ReadFen, RejectsEachProblemWithItsMessage) {
    struct Case {
        const char* fen;
        FenProblem problem;
        const char* message;
    };
    // Several rows also fix which problem wins when more than one could be reported. White with KQ
    // but only the h1 rook is impossibleCastling, while KQ with both rooks in place is
    // castlingNotCovered, so a missing rook is reported ahead of the coverage limit. "bm Kd2;"
    // after four fields makes six fields in all, so the count passes and "bm" fails as the
    // halfmove clock. The literals with a hex escape are split in two because \x swallows every
    // hex digit after it: "\x013" would be one character, not a byte and a '3'.
    const Case cases[] = {
        {"8/8/8/8/8/8/4P3/4K2k w - -", FenProblem::ok, "no problem"},
        {"", FenProblem::fieldCount,
         "a FEN needs six fields separated by spaces (or four, without the move counters)"},
        {"8/8/8/8/8/8/4P3/4K2k w -", FenProblem::fieldCount, nullptr},
        {"8/8/8/8/8/8/4P3/4K2k w - - 0", FenProblem::fieldCount, nullptr},
        {"8/8/8/8/8/8/4P3/4K2k w - - 0 1 x", FenProblem::fieldCount, nullptr},
        {"8/8/8/8/8/8/4P3/4K2k w - - bm Kd2;", FenProblem::badHalfmoveClock, nullptr},  // EPD
        {"8/8/8/8/8/4P3/4K2k w - - 0 1", FenProblem::wrongRankCount,
         "the board needs eight ranks separated by '/'"},
        {"8/8/8/8/8/8/8/4P3/4K2k w - - 0 1", FenProblem::wrongRankCount, nullptr},
        {"8/8/8/8/8/8/4P4/4K2k w - - 0 1", FenProblem::rankLength,
         "rank 2 does not add up to eight squares"},
        {"8/8/8/8/8/8/4P2/4K2k w - - 0 1", FenProblem::rankLength, nullptr},
        // A run of empty squares is one digit from 1 to 8: "9", "0", "17"
        // or "44" is no rank of eight squares.
        {"9/8/8/8/8/8/4P3/4K2k w - - 0 1", FenProblem::rankLength,
         "rank 8 does not add up to eight squares"},
        {"8/8/8/8/0/8/4P3/4K2k w - - 0 1", FenProblem::rankLength,
         "rank 4 does not add up to eight squares"},
        {"8/8/8/8/8/8/4P3/4K0k2 w - - 0 1", FenProblem::rankLength, nullptr},
        {"17/8/8/8/8/8/4P3/4K2k w - - 0 1", FenProblem::rankLength,
         "rank 8 does not add up to eight squares"},
        {"8/8/8/8/8/44/4P3/4K2k w - - 0 1", FenProblem::rankLength,
         "rank 3 does not add up to eight squares"},
        {"8/8/8/8/8/8/4P3/K1111k1 w - - 0 1", FenProblem::rankLength, nullptr},
        {"8/8/8/8/8/8/4P3/K11k4 w - - 0 1", FenProblem::rankLength, nullptr},
        {"8/8/8/8/8/8/4P3/4K2kk w - - 0 1", FenProblem::rankLength,
         "rank 1 does not add up to eight squares"},
        {"/8/8/8/8/8/4P3/4K2k w - - 0 1", FenProblem::rankLength,
         "rank 8 does not add up to eight squares"},
        {"8/8/8/8/8/8/4X3/4K2k w - - 0 1", FenProblem::unknownPiece, "unknown piece letter 'X'"},
        {"8/8/8/8/8/8/4\x01" "3/4K2k w - - 0 1", FenProblem::unknownPiece,
         "unknown piece letter byte 0x01"},
        {"8/8/8/8/8/8/4\xc3\xa9" "3/4K2k w - - 0 1", FenProblem::unknownPiece,
         "unknown piece letter byte 0xc3"},
        {"8/8/8/8/8/8/4P3/4K3 w - - 0 1", FenProblem::missingKing, "the black king is missing"},
        {"8/8/8/8/8/8/4P3/7k w - - 0 1", FenProblem::missingKing, "the white king is missing"},
        {"K7/8/8/8/8/8/4P3/4K2k w - - 0 1", FenProblem::extraKing, "more than one white king"},
        {"k7/8/8/8/8/8/4P3/4K2k w - - 0 1", FenProblem::extraKing, "more than one black king"},
        {"8/8/8/8/8/8/2PPP3/4K2k w - - 0 1", FenProblem::materialNotCovered,
         "material not covered: only positions of at most four men, the two kings and at most two "
         "more (pawns, knights, bishops, rooks or queens of either colour)"},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", FenProblem::materialNotCovered,
         nullptr},
        {"8/8/8/8/8/8/4p3/4K2k w - - 0 1", FenProblem::ok, nullptr},  // a black pawn is covered
        {"4P3/8/8/8/8/8/8/4K2k w - - 0 1", FenProblem::pawnOnBackRank,
         "a pawn on the first or eighth rank"},
        {"8/8/8/8/8/8/8/p3K2k b - - 0 1", FenProblem::pawnOnBackRank, nullptr},
        {"8/8/8/8/8/8/4P3/4Kk2 w - - 0 1", FenProblem::kingsAdjacent,
         "the kings stand next to each other"},
        {"4k3/8/8/8/4R3/8/8/4K3 w - - 0 1", FenProblem::sideNotToMoveInCheck,
         "the side not to move is in check"},
        {"4k3/8/8/8/4R3/8/8/4K3 b - - 0 1", FenProblem::ok, nullptr},
        {"4k3/8/8/8/8/8/8/4K3 x - - 0 1", FenProblem::badSideToMove, "the side to move must be w or b"},
        {"4k3/8/8/8/8/8/8/4K3 W - - 0 1", FenProblem::badSideToMove, nullptr},
        {"4k3/8/8/8/8/8/8/4K3 wb - - 0 1", FenProblem::badSideToMove, nullptr},
        {"4k3/8/8/8/8/8/8/4K2R w X - 0 1", FenProblem::badCastlingField,
         "the castling field must be - or distinct letters of KQkq"},
        {"4k3/8/8/8/8/8/8/4K2R w KK - 0 1", FenProblem::badCastlingField, nullptr},
        {"4k3/8/8/8/8/8/8/4K2R w KQkqK - 0 1", FenProblem::badCastlingField, nullptr},
        {"4k3/8/8/8/8/8/8/4K2R w H - 0 1", FenProblem::badCastlingField, nullptr},  // Shredder
        {"4k3/8/8/8/8/8/8/4K2R w K - 0 1", FenProblem::ok, nullptr},
        {"4k3/8/8/8/8/8/4P3/4K2R w K - 0 1", FenProblem::castlingNotCovered,
         "castling rights are covered only where the side holding them has one, and no man but its "
         "king and that rook"},
        {"4k3/8/8/8/8/8/8/R3K2R w KQ - 0 1", FenProblem::castlingNotCovered, nullptr},  // two rights
        {"r3k3/8/8/8/8/8/8/4K2R w Kq - 0 1", FenProblem::ok, nullptr},  // one right each
        {"4k3/8/8/8/8/8/8/4K2R w Q - 0 1", FenProblem::impossibleCastling,
         "castling right Q needs its king and rook on their original squares"},
        {"4k3/8/8/8/8/8/8/4K2R w KQ - 0 1", FenProblem::impossibleCastling, nullptr},
        {"4k3/8/8/8/8/8/8/3K3R w K - 0 1", FenProblem::impossibleCastling, nullptr},
        {"4k3/8/8/8/8/8/8/4K2r w K - 0 1", FenProblem::impossibleCastling, nullptr},
        {"4k2r/8/8/8/8/8/8/4K3 w k - 0 1", FenProblem::ok, nullptr},
        {"4k3/8/8/8/8/8/8/4K3 w k - 0 1", FenProblem::impossibleCastling,
         "castling right k needs its king and rook on their original squares"},
        {"4k3/8/8/8/4P3/8/8/4K3 b - e9 0 1", FenProblem::badEnPassantField,
         "the en passant field must be - or a square"},
        {"4k3/8/8/8/4P3/8/8/4K3 b - e 0 1", FenProblem::badEnPassantField, nullptr},
        {"4k3/8/8/8/4P3/8/8/4K3 b - e3 0 1", FenProblem::ok, nullptr},
        {"4k3/8/8/8/4P3/8/8/4K3 w - e3 0 1", FenProblem::impossibleEnPassant,
         "the en passant square is not just behind a pawn of the side not to move that has just "
         "advanced two squares"},
        {"4k3/8/8/8/8/4P3/8/4K3 b - e3 0 1", FenProblem::impossibleEnPassant, nullptr},
        {"4k3/8/8/8/4P3/8/8/4K3 b - d3 0 1", FenProblem::impossibleEnPassant, nullptr},
        {"4k3/8/8/8/4P3/8/4K3/8 b - e3 0 1", FenProblem::impossibleEnPassant, nullptr},  // e2 taken
        {"4k3/8/8/8/4P3/4K3/8/8 b - e3 0 1", FenProblem::impossibleEnPassant, nullptr},  // e3 taken
        {"4k3/8/8/4p3/8/8/8/4K3 w - e6 0 1", FenProblem::ok, nullptr},
        {"4k3/8/8/4p3/8/8/8/4K3 b - e6 0 1", FenProblem::impossibleEnPassant, nullptr},
        {"8/8/8/4p3/8/8/8/4K2k w - e6 0 1", FenProblem::ok, nullptr},
        // Before the double push the pawn would have given check to the king
        // of the side to move, with the pawn's side to move.
        {"8/8/3K4/4p3/8/8/8/k7 w - e6 0 1", FenProblem::impossibleEnPassant, nullptr},
        {"8/8/5K2/4p3/8/8/8/k7 w - e6 0 1", FenProblem::impossibleEnPassant, nullptr},
        {"8/8/3K4/4p3/8/8/8/k7 w - - 0 1", FenProblem::ok, nullptr},
        {"8/8/8/8/4P3/5k2/8/K7 b - e3 0 1", FenProblem::impossibleEnPassant, nullptr},
        {"8/8/8/8/4P3/3k4/8/K7 b - e3 0 1", FenProblem::impossibleEnPassant, nullptr},
        {"8/8/8/8/4P3/2k5/8/K7 b - e3 0 1", FenProblem::ok, nullptr},
        {"8/8/8/8/P7/1k6/8/7K b - a3 0 1", FenProblem::impossibleEnPassant, nullptr},
        {"8/8/8/8/7P/6k1/8/K7 b - h3 0 1", FenProblem::impossibleEnPassant, nullptr},
        {"8/8/8/8/7P/7k/8/K7 b - h3 0 1", FenProblem::impossibleEnPassant, nullptr},  // h3 taken
        {"4k3/8/8/8/8/8/8/4K3 w - - x 1", FenProblem::badHalfmoveClock,
         "the halfmove clock must be a whole number from 0"},
        {"4k3/8/8/8/8/8/8/4K3 w - - -1 1", FenProblem::badHalfmoveClock, nullptr},
        {"4k3/8/8/8/8/8/8/4K3 w - - 0 -1", FenProblem::badFullmoveNumber,
         "the fullmove number must be a whole number from 0"},
        {"4k3/8/8/8/8/8/8/4K3 w - - 0 0", FenProblem::ok, nullptr},
        {"4k3/8/8/8/8/8/8/4K3 w - - 0 1.5", FenProblem::badFullmoveNumber, nullptr},
        {"4k3/8/8/8/8/8/8/4K3 w - - 0 +1", FenProblem::badFullmoveNumber, nullptr},
        {"4k3/8/8/8/8/8/8/4K3 w - - 0 000", FenProblem::ok, nullptr},
        {"4k3/8/8/8/8/8/8/4K3 w - - 00 0001", FenProblem::ok, nullptr},
        {"4k3/8/8/8/8/8/8/4K3 w - - 0 123456789012345678901234567890", FenProblem::ok, nullptr},
    };
    // The checks in this loop are EXPECTs, so one wrong row does not hide the rows after it, and
    // the trace names the FEN that failed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fen);
        // A fresh target for each row, so nothing read from one text can carry over into the next.
        FenPosition f;
        const FenError e = kpk::readFen(c.fen, f);
        EXPECT_EQ(e.problem, c.problem);
        // Without this test a null pointer would be compared with a std::string, which is
        // undefined behaviour.
        if (c.message) {
            EXPECT_EQ(message(e), c.message);
        }
    }
}

// Walks the problems by their numeric values, from 0 up to castlingNotCovered. The loop relies on
// the values being consecutive and on castlingNotCovered being the highest: a problem numbered
// after it would not be visited until the bound is moved.
TEST(ReadFen, EveryReasonHasItsOwnMessage) {
    std::set<std::string> seen;
    for (int i = 0; i <= static_cast<int>(FenProblem::castlingNotCovered); ++i) {
        // This is the raw text before formatFenError puts in a detail, so a '%' placeholder is
        // still visible in it.
        const std::string text = kpk::fenProblemMessage(static_cast<FenProblem>(i));
        // insert reports false in second when the set already holds the text, which is how two
        // problems sharing one message are caught.
        EXPECT_TRUE(seen.insert(text).second) << text;
        // A detail of up to 16 bytes takes the place of a '%'.
        const std::size_t detail = text.find('%') == std::string::npos ? 0 : 16;
        // The '%' is counted in text.size() as well as the 16 bytes that replace it, so the bound
        // is one byte stricter than needed. Equality is allowed because message() uses the
        // returned length and needs no room for a terminator. A longer message calls for a larger
        // maxFenMessageLength, as the buffer in message() has exactly that size.
        EXPECT_LE(text.size() + detail, kpk::maxFenMessageLength) << text;
    }
}

TEST(ReadFen, AcceptsTheUsualSpellings) {
    // One position in six spellings: with and without the counters, with underscores in place of
    // spaces, with leading blanks, runs of blanks and a tab, and with a line end of either kind.
    // The counters 12 and 40 differ from the other rows on purpose of the check below, which looks
    // only at the position.
    const char* same[] = {
        "8/8/8/8/8/8/4P3/4K2k w - - 0 1",
        "8/8/8/8/8/8/4P3/4K2k w - -",
        "8/8/8/8/8/8/4P3/4K2k_w_-_-_0_1",
        "8/8/8/8/8/8/4P3/4K2k_w_-_-",
        "  8/8/8/8/8/8/4P3/4K2k   w\t- -  12 40\r\n",
        "8/8/8/8/8/8/4P3/4K2k w - - 0 1\n",
    };
    for (const char* text : same) {
        SCOPED_TRACE(text);
        FenPosition f;
        // An ASSERT, because the fields checked below mean nothing after a failed read. It leaves
        // the whole test, so the remaining spellings are not tried once one of them fails.
        ASSERT_EQ(kpk::readFen(text, f).problem, FenProblem::ok);
        EXPECT_EQ(f.position.sideToMove, kpk::white);
        // Squares count from a1 = 0 along the ranks, file + 8 * rank with both from 0: e1 is 4, h1
        // is 7, and the pawn on e2 is 4 + 8 * 1 = 12.
        EXPECT_EQ(f.position.whiteKing, 4);
        EXPECT_EQ(f.position.blackKing, 7);
        // menCount leaves out the two kings, so king and pawn against king has one man. It is an
        // ASSERT since men[0] is read next.
        ASSERT_EQ(f.position.menCount, 1);
        EXPECT_EQ(f.position.men[0].piece, Piece::pawn);
        EXPECT_EQ(f.position.men[0].owner, kpk::white);
        EXPECT_EQ(f.position.men[0].square, 12);
        EXPECT_EQ(f.position.enPassant, kpk::noSquare);
    }
}

// Reads each text twice, first as a plain FEN and then as EPD. Operations after the fourth field
// are accepted only in the second reading, while the two move counters are accepted in both.
TEST(ReadFen, EpdOperationsOnlyWhereAllowed) {
    struct Case {
        const char* text;
        FenProblem asFen, asEpd;
    };
    // The plain reading counts fields first. "hmvc 0;" brings the total to exactly six, so the
    // count passes and "hmvc" fails as a clock, while "bm Kd2; id \"x\";" makes eight and fails on
    // the count. In the EPD reading a semicolon inside quotes does not end an operation: "a; b"
    // stays one operand, and an unclosed quote swallows the last semicolon. In the final row one
    // of the four leading fields is absent, so "bm" lands in the en passant field.
    const Case cases[] = {
        {"8/8/8/8/8/8/4P3/4K2k w - - bm Kd2; id \"x\";", FenProblem::fieldCount, FenProblem::ok},
        {"8/8/8/8/8/8/4P3/4K2k w - - hmvc 0;", FenProblem::badHalfmoveClock, FenProblem::ok},
        {"8/8/8/8/8/8/4P3/4K2k_w_-_-_c0_x;", FenProblem::badHalfmoveClock, FenProblem::ok},
        {"8/8/8/8/8/8/4P3/4K2k w - - c0 \"a; b\"; bm Kd2;", FenProblem::fieldCount, FenProblem::ok},
        // After the fourth field: neither two counters nor operations each
        // ended by a semicolon.
        {"8/8/8/8/8/8/1Rk5/K7 b - - x 1", FenProblem::badHalfmoveClock, FenProblem::badHalfmoveClock},
        {"8/8/8/8/8/8/4P3/4K2k_w_-_-_c0_x", FenProblem::badHalfmoveClock, FenProblem::badHalfmoveClock},
        {"8/8/8/8/8/8/4P3/4K2k w - - x", FenProblem::fieldCount, FenProblem::badHalfmoveClock},
        {"8/8/8/8/8/8/4P3/4K2k w - - bm Kd2; x 1", FenProblem::fieldCount, FenProblem::badHalfmoveClock},
        {"8/8/8/8/8/8/4P3/4K2k w - - c0 \"a;", FenProblem::badHalfmoveClock, FenProblem::badHalfmoveClock},
        {"8/8/8/8/8/8/4P3/4K2k w - - bm Kd2; ;", FenProblem::fieldCount, FenProblem::badHalfmoveClock},
        {"8/8/8/8/8/8/4P3/4K2k w - -", FenProblem::ok, FenProblem::ok},
        {"8/8/8/8/8/8/4P3/4K2k w - - 0 1", FenProblem::ok, FenProblem::ok},
        {"8/8/8/8/8/8/4P3/4K2k w - - 0", FenProblem::fieldCount, FenProblem::fieldCount},
        {"8/8/8/8/8/8/4P3/4K2k w - - 0 1 bm", FenProblem::fieldCount, FenProblem::fieldCount},
        {"8/8/8/8/8/8/4P3/4K2k w - - ;", FenProblem::fieldCount, FenProblem::fieldCount},
        {"8/8/8/8/8/8/4P3/4K2k w - bm Kd2;", FenProblem::fieldCount,
         FenProblem::badEnPassantField},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        FenPosition f;
        // With no third argument readFen uses the strict FEN syntax, so a caller that reads EPD
        // lines must ask for them explicitly.
        EXPECT_EQ(kpk::readFen(c.text, f).problem, c.asFen);
        // Both readings share f, which is harmless here because only the returned problem is
        // compared.
        EXPECT_EQ(kpk::readFen(c.text, f, FenSyntax::epd).problem, c.asEpd);
    }
}

TEST(ReadFen, BoundsTheLength) {
    // The text ends inside an open quote so that it can be padded to any length and still be one
    // valid operation.
    std::string text = "8/8/8/8/8/8/4P3/4K2k w - - bm Kd2; c0 \"";
    // The 2 keeps room for the closing quote and the semicolon, which makes the text exactly
    // maxFenLength bytes long, the longest that is accepted.
    text += std::string(kpk::maxFenLength - text.size() - 2, 'x') + "\";";
    FenPosition f;
    EXPECT_EQ(kpk::readFen(text, f, FenSyntax::epd).problem, FenProblem::ok);
    // A trailing blank is otherwise accepted, as AcceptsTheUsualSpellings shows, so the length is
    // the only thing left to reject. The limit applies to the text as passed, before blanks are
    // dropped.
    text += ' ';
    EXPECT_EQ(kpk::readFen(text, f, FenSyntax::epd).problem, FenProblem::tooLong);
    // Ties the number written in the message to the limit itself: if maxFenLength changes, this
    // text has to change with it.
    EXPECT_EQ(message(kpk::readFen(text, f, FenSyntax::epd)), "longer than 4096 bytes");
}

// A FenPosition holds two en passant squares. f.enPassant repeats the field of the FEN, and
// f.position.enPassant is set only where a pawn of the side to move can take there. The test reads
// into the same f several times, so each read must also replace what the one before it left
// behind.
TEST(ReadFen, KeepsCastlingAndEnPassant) {
    FenPosition f;
    ASSERT_EQ(kpk::readFen("r3k3/8/8/8/8/8/8/4K3 b q - 3 20", f).problem, FenProblem::ok);
    EXPECT_EQ(f.castling, kpk::blackQueenside);
    EXPECT_EQ(f.enPassant, -1);
    ASSERT_EQ(kpk::readFen("4k3/8/8/8/2P5/8/8/4K3 b - c3 0 1", f).problem, FenProblem::ok);
    // The previous read left blackQueenside in f, so this also shows that a "-" clears the right.
    EXPECT_EQ(f.castling, kpk::noCastling);
    // c3 is file 2 and rank 2 counted from 0, 2 + 8 * 2 = 18.
    EXPECT_EQ(f.enPassant, 18);
    EXPECT_EQ(f.position.enPassant, kpk::noSquare);  // no black pawn can take there
    // The square is written from f.enPassant. Taken from f.position it would be lost, and the text
    // would end in "b - - 0 1".
    EXPECT_EQ(written(f), "4k3/8/8/8/2P5/8/8/4K3 b - c3 0 1");
    ASSERT_EQ(kpk::readFen("4k3/8/8/8/2Pp4/8/8/4K3 b - c3 0 1", f).problem, FenProblem::ok);
    EXPECT_EQ(f.enPassant, 18);
    // Here a black pawn on d4 stands beside the pushed pawn on c4, so both squares are set.
    EXPECT_EQ(f.position.enPassant, 18);
    // The black king may step onto c3, but no pawn can take there.
    ASSERT_EQ(kpk::readFen("8/8/8/8/2Pk4/8/8/K7 b - c3 0 1", f).problem, FenProblem::ok);
    EXPECT_EQ(f.enPassant, 18);
    EXPECT_EQ(f.position.enPassant, kpk::noSquare);
    kpk::Move moves[kpk::maxMoves];
    const int count = kpk::legalMoves(f.position, moves);
    // 27 is d4 and 18 is c3. Exactly one such move, the king's step: a count of two would mean
    // that the square had also produced an en passant capture.
    EXPECT_EQ(std::count_if(moves, moves + count, [](const kpk::Move& m) { return m.from == 27 && m.to == 18; }), 1);
    EXPECT_EQ(written(f), "8/8/8/8/2Pk4/8/8/K7 b - c3 0 1");
}

// Placements of every piece and owner that checkPosition accepts read
// back from their FENs as themselves; the others are rejected.
TEST(WriteFen, RoundTripsPlacementsOfEveryPiece) {
    // A sample of the black king's squares; thinner in debug builds (the
    // sanitizer runs among them).
#ifdef NDEBUG
    constexpr int step = 5;
#else
    // The black king then visits only the squares 0, 23 and 46, against thirteen squares with a
    // step of 5. Bare kings ignore the step and use all 64.
    constexpr int step = 23;
#endif
    // Counts the placements that made the whole round trip, for the check at the end that the
    // loops did not skip nearly everything.
    int accepted = 0;
    for (const Piece piece : {Piece::none, Piece::pawn, Piece::knight, Piece::bishop, Piece::rook,
                              Piece::queen})
        for (int owner = 0; owner < 2; ++owner)
            for (int side = 0; side < 2; ++side)
                for (int wk = 0; wk < 64; ++wk)
                    for (int bk = 0; bk < 64; bk += piece == Piece::none ? 1 : step)
                        for (int s = 0; s < (piece == Piece::none ? 1 : 64); ++s) {
                            FenPosition f;
                            f.position = kpk::threeMen(side, wk, bk, piece, owner, s);
                            // Worked out before overlapping men are skipped, so checkPosition is
                            // also called with two men on one square, though that answer is
                            // dropped.
                            const bool legal =
                                kpk::checkPosition(f.position) == kpk::PositionProblem::ok;
                            if (wk == bk || (piece != Piece::none && (s == wk || s == bk)))
                                continue;  // a FEN cannot say this
                            // Written even when the position is not legal, so writeFen has to cope
                            // with adjacent kings or a pawn on the back rank and leave the
                            // rejection to readFen.
                            const std::string text = written(f);
                            FenPosition back;
                            const FenProblem problem = kpk::readFen(text, back).problem;
                            // Checks both directions at once: readFen must accept what
                            // checkPosition accepts and reject what it rejects. If the two sets of
                            // rules drift apart, it fails here with the FEN in question.
                            ASSERT_EQ(problem == FenProblem::ok, legal) << text;
                            if (!legal)
                                continue;
                            ++accepted;
                            ASSERT_EQ(back.position.sideToMove, side) << text;
                            ASSERT_EQ(back.position.whiteKing, wk) << text;
                            ASSERT_EQ(back.position.blackKing, bk) << text;
                            ASSERT_EQ(back.position.menCount, piece == Piece::none ? 0 : 1) << text;
                            if (piece != Piece::none) {
                                ASSERT_EQ(back.position.men[0].piece, piece) << text;
                                ASSERT_EQ(back.position.men[0].owner, owner) << text;
                                ASSERT_EQ(back.position.men[0].square, s) << text;
                            }
                        }
    // The floor follows the sample: 500000 for a step of 5 and 108695 for 23 after integer
    // division. Without it the test would pass even if checkPosition refused every placement.
    EXPECT_GT(accepted, 2500000 / step);
}

TEST(WriteFen, Examples) {
    FenPosition f;
    // The arguments are side to move, white king, black king, then the third man's piece, owner
    // and square: e1 is 4, e8 is 60 and d8 is 59.
    f.position = kpk::threeMen(kpk::black, 4, 60, Piece::queen, kpk::white, 59);
    EXPECT_EQ(written(f), "3Qk3/8/8/8/8/8/8/4K3 b - - 0 1");
    f.position = kpk::threeMen(kpk::white, 0, 63);
    char text[kpk::maxFenWriteLength];
    // The last two arguments are the halfmove clock and the fullmove number. The ten-digit number
    // also shows that maxFenWriteLength leaves room for large counters.
    EXPECT_EQ(std::string(text, kpk::writeFen(f, text, 99, 1234567890)),
              "7k/8/8/8/8/8/8/K7 w - - 99 1234567890");
    f.position = kpk::threeMen(kpk::white, 4, 60, Piece::rook, kpk::white, 7);
    // threeMen fills only the position, so the castling right is set separately. It is set last
    // because f is reused, and the right would otherwise show up in the earlier texts.
    f.castling = kpk::whiteKingside;
    EXPECT_EQ(written(f), "4k3/8/8/8/8/8/8/4K2R w K - 0 1");
}
