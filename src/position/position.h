#pragma once

// Positions of the endings this library covers: the two kings and at most one
// more piece, of either colour, with either side to move; their legal moves
// under the rules of chess.

#include <cstdint>

#include "../board/board.h"

namespace kpk {

// The piece beside the two kings.
enum class Piece : std::uint8_t { none, pawn, knight, bishop, rook, queen };

// A position as it stands on the board.
struct Position {
    Side sideToMove = white;
    Square whiteKing = 0;
    Square blackKing = 0;
    Piece piece = Piece::none;  // none: the bare kings
    Side pieceOwner = white;    // the colour holding the piece; ignored for none
    Square pieceSquare = 0;     // ignored for none
};

// What keeps a placement from being a position that can occur in a game.
enum class PositionProblem : std::uint8_t {
    ok,
    badSide,          // a side to move or a piece owner other than 0 or 1
    badPiece,         // not one of the Piece values
    offBoard,         // a square outside 0 to 63
    sharedSquare,     // two pieces on one square
    kingsAdjacent,    // the kings stand next to each other
    pawnOnBackRank,   // a pawn on the first or eighth rank
    sideNotToMoveInCheck,
};
PositionProblem checkPosition(const Position& p);

// A move of the side to move. The other side's piece, when it stands on to,
// is taken.
struct Move {
    Square from = 0;
    Square to = 0;
    Piece promotion = Piece::none;  // what a pawn reaching the last rank becomes
};

// More than any position of these endings has: a queen's 27 and a king's 8.
inline constexpr int maxMoves = 40;

// The legal moves of p (which must pass checkPosition), ordered by from
// square, then to square (a1 = 0 first), then promotion piece: queen, rook,
// bishop, knight. Returns their number; 0 is checkmate or stalemate.
int legalMoves(const Position& p, Move out[maxMoves]);

// Whether p (which must pass checkPosition) has a legal move: false is
// checkmate or stalemate. Quicker than counting them.
bool hasLegalMove(const Position& p);

// The position after m, with the other side to move. A king's step of two
// files is castling (see castling.h): the rook lands on the square the king
// crossed.
Position play(const Position& p, const Move& m);

// Whether the side to move is in check.
bool inCheck(const Position& p);

// The squares a piece of owner standing on s attacks; a rook, bishop or queen
// stops at the first square of occupied on its line. A pawn attacks
// diagonally forward: up the board for white, down for black.
Bitboard pieceAttacks(Piece piece, Side owner, Square s, Bitboard occupied);

// Whether m, a legal move of p, takes the other side's piece.
bool isCapture(const Position& p, const Move& m);

// Whether m, a legal move of p, moves a pawn or takes a piece: after it, no
// earlier position can recur.
bool isZeroing(const Position& p, const Move& m);

// The square of side's king.
constexpr Square kingOf(const Position& p, Side side) {
    return side == white ? p.whiteKing : p.blackKing;
}

}  // namespace kpk
