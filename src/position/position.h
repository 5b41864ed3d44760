#pragma once

// Positions of at most four men: the two kings and at most two more men of
// either colour, with either side to move; their legal moves under the rules
// of chess, en passant included.

#include <array>
#include <cstdint>

#include "../board/board.h"

namespace kpk {

// The men beside the kings.
enum class Piece : std::uint8_t { none, pawn, knight, bishop, rook, queen };

inline constexpr int maxMen = 4;                // on the board at once, kings included
inline constexpr int maxExtraMen = maxMen - 2;  // beside the two kings
inline constexpr Square noSquare = -1;

// A man beside the kings.
struct Man {
    Piece piece = Piece::none;
    Side owner = white;
    Square square = 0;
};

// A position as it stands on the board, without castling rights (see
// castling.h for those). The men beside the kings may be listed in any order.
struct Position {
    Side sideToMove = white;
    Square whiteKing = 0;
    Square blackKing = 0;
    int menCount = 0;  // men beside the kings: 0 to maxExtraMen
    Man men[maxExtraMen] = {};
    // The square a pawn of the side not to move has just passed with a double
    // push, when a pawn of the side to move may take it there; noSquare
    // otherwise. play() sets it.
    Square enPassant = noSquare;
};

// What keeps a placement from being a position that can occur in a game.
enum class PositionProblem : std::uint8_t {
    ok,
    badSide,          // a side to move or an owner other than 0 or 1
    badPiece,         // not one of the Piece values other than none
    offBoard,         // a square outside 0 to 63
    notCovered,       // more men than maxMen
    sharedSquare,     // two men on one square
    kingsAdjacent,    // the kings stand next to each other
    pawnOnBackRank,   // a pawn on the first or eighth rank
    sideNotToMoveInCheck,
    badEnPassant,     // no double push of the side not to move passed the square
};
PositionProblem checkPosition(const Position& p);

// A move of the side to move. A man of the other side standing on to is
// taken; so is the pawn passed by a double push when a pawn moves to the
// en passant square.
struct Move {
    Square from = 0;
    Square to = 0;
    Piece promotion = Piece::none;  // what a pawn reaching the last rank becomes
};

// More than any position of at most four men has: two queens' 27 each and a
// king's 8.
inline constexpr int maxMoves = 64;

// The legal moves of p (which must pass checkPosition), ordered by from
// square, then to square (a1 = 0 first), then promotion piece: queen, rook,
// bishop, knight. Returns their number; 0 is checkmate or stalemate.
int legalMoves(const Position& p, Move out[maxMoves]);

// The positions from which the side not to move reached p (which must pass
// checkPosition and have no en passant square) by a move that takes nothing
// and promotes nothing: one for each such move, each passing checkPosition,
// without en passant squares. For retrograde analysis.
// With pawns false, the pawns' moves are left out.
inline constexpr int maxUnmoves = 64;
int unmoves(const Position& p, Position out[maxUnmoves], bool pawns = true);

// Whether p (which must pass checkPosition) has a legal move: false is
// checkmate or stalemate.
bool hasLegalMove(const Position& p);

// The position after m, a legal move of p, with the other side to move; its
// enPassant is set after a double push exactly when the other side can take
// en passant. A king's step of two files is castling (see castling.h): the
// rook of that corner lands on the square the king crossed.
Position play(const Position& p, const Move& m);

// Whether the side to move is in check.
bool inCheck(const Position& p);

// Whether side has a man (its king included) attacking square s.
bool isAttacked(const Position& p, Square s, Side side);

// The squares a man of owner standing on s attacks; a rook, bishop or queen
// stops at the first square of occupied on its line. A pawn attacks
// diagonally forward: up the board for white, down for black.
Bitboard pieceAttacks(Piece piece, Side owner, Square s, Bitboard occupied);

// The squares a knight, bishop, rook or queen reaches from each square of
// an empty board.
inline constexpr auto openReach = [] {
    std::array<std::array<Bitboard, squareCount>, static_cast<std::size_t>(Piece::queen) + 1> reach{};
    for (const Piece piece : {Piece::knight, Piece::bishop, Piece::rook, Piece::queen})
        for (Square s = 0; s < squareCount; ++s)
            reach[static_cast<std::size_t>(piece)][static_cast<std::size_t>(s)] =
                piece == Piece::knight   ? knightReach[static_cast<std::size_t>(s)]
                : piece == Piece::bishop ? lineAttacks(s, 0, bishopFirstStep, stepsPerLinePiece)
                : piece == Piece::rook   ? lineAttacks(s, 0, rookFirstStep, stepsPerLinePiece)
                                         : lineAttacks(s, 0, rookFirstStep, 2 * stepsPerLinePiece);
    return reach;
}();

// Every square holding a man, kings included.
Bitboard occupiedSquares(const Position& p);

// The man on s beside the kings, or nullptr.
const Man* manOn(const Position& p, Square s);

// Whether m, a legal move of p, takes a man (en passant included).
bool isCapture(const Position& p, const Move& m);

// Whether m, a legal move of p, moves a pawn or takes a man: after it, no
// earlier position can recur.
bool isZeroing(const Position& p, const Move& m);

// The square of side's king.
constexpr Square kingOf(const Position& p, Side side) {
    return side == white ? p.whiteKing : p.blackKing;
}

// The piece on s for naming a move: none for a king or an empty square.
Piece pieceOn(const Position& p, Square s);

}  // namespace kpk
