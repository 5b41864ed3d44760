#pragma once

// Reading and writing positions in Forsyth-Edwards Notation (FEN), such as
// "8/8/8/4k3/8/8/4P3/4K3 w - - 0 1": the board from the eighth rank down,
// the side to move, castling rights, the en passant square and the two move
// counters.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "castling.h"
#include "position.h"

namespace kpk {

// Why a text is not a position of the covered endings. Each reason has one
// message (fenProblemMessage).
enum class FenProblem : std::uint8_t {
    ok,
    tooLong,               // longer than maxFenLength bytes
    fieldCount,            // not six fields, or four without the counters
    wrongRankCount,        // not eight ranks
    rankLength,            // a rank that does not add up to eight squares
    unknownPiece,          // a character that is neither a piece letter nor 1 to 8
    missingKing,
    extraKing,
    materialNotCovered,    // more than two men beside the kings
    pawnOnBackRank,
    kingsAdjacent,
    sideNotToMoveInCheck,
    badSideToMove,         // not w or b
    badCastlingField,      // not - or distinct letters of KQkq
    impossibleCastling,    // a right whose king or rook is not on its original square
    badEnPassantField,     // not - or a square
    impossibleEnPassant,   // no double push of the side not to move can have passed it
    badHalfmoveClock,      // not a number
    badFullmoveNumber,     // not a number from 0
    castlingNotCovered,    // two rights of one side, or rights beside another man of their side
};

// The longest text readFen reads; FENs of these endings are far shorter,
// an EPD line may carry some operations.
inline constexpr std::size_t maxFenLength = 4096;

// A rejected text: the reason, and what it concerns where the message names
// it (a rank from 1 to 8, a character, a colour, a castling letter).
struct FenError {
    FenProblem problem = FenProblem::ok;
    char detail = 0;
};

// The message of a reason, in words. A '%' in it stands for the detail: a
// rank number, a quoted character, "white" or "black", or a castling letter.
const char* fenProblemMessage(FenProblem problem);

// Writes the message of e, with its detail, into out (at most
// maxFenMessageLength bytes, not terminated) and returns its length.
inline constexpr std::size_t maxFenMessageLength = 160;
std::size_t formatFenError(const FenError& e, char* out);

// What a FEN says beyond the board. The en passant square is checked and
// kept as written; the position holds it only where a pawn can take there.
// The halfmove clock is kept, for the fifty-move rule (0 without the move
// counters; a clock too large for an int is read as the largest); the
// fullmove number is checked and ignored.
struct FenPosition {
    Position position;
    CastlingRights castling = noCastling;
    Square enPassant = -1;  // -1: none
    int halfmoveClock = 0;
};

enum class FenSyntax : std::uint8_t {
    fen,  // six fields, or four
    epd,  // also four fields followed by EPD operations, which are ignored
};

// Reads text into out. Fields are separated by spaces, tabs or underscores
// (the Lichess style of writing FENs in web addresses); spaces around the
// text are ignored. Every problem is checked: the board, each field, the
// material, whether the position can occur (kings apart, the side not to move
// not in check, pawns off the back ranks) and whether the castling rights and
// en passant square fit the board.
FenError readFen(std::string_view text, FenPosition& out, FenSyntax syntax = FenSyntax::fen);

// The longest FEN writeFen writes: a board of 64 letters and 7 slashes,
// " w KQkq e3" and two counters of up to ten digits.
inline constexpr std::size_t maxFenWriteLength = 112;

// Writes the six-field FEN of f with the given counters into out (not
// terminated) and returns its length.
std::size_t writeFen(const FenPosition& f, char* out, int halfmoveClock = 0, int fullmoveNumber = 1);

}  // namespace kpk
