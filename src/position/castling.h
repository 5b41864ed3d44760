#pragma once

// Castling rights, which the tables do not hold: a right needs its king and
// rook on their original squares. A castling move is written as the king's
// two-square step (e1g1); play() moves the rook too.

#include <cstdint>

#include "position.h"

namespace kpk {

// A set of castling rights, one bit each.
using CastlingRights = std::uint8_t;
inline constexpr CastlingRights whiteKingside = 1;   // K
inline constexpr CastlingRights whiteQueenside = 2;  // Q
inline constexpr CastlingRights blackKingside = 4;   // k
inline constexpr CastlingRights blackQueenside = 8;  // q
inline constexpr CastlingRights noCastling = 0;
inline constexpr CastlingRights allCastling = 15;

// The squares a right involves: the king's and rook's squares before and
// after castling.
struct CastlingSquares {
    Square kingFrom, kingTo, rookFrom, rookTo;
};

// The squares of one right (a single bit of CastlingRights).
CastlingSquares castlingSquares(CastlingRights right);

// The side that holds one right.
constexpr Side castlingSide(CastlingRights right) {
    return right == blackKingside || right == blackQueenside ? black : white;
}

// Whether p has, for every right in rights, the king and a rook of that
// colour on their original squares.
bool castlingRightsPossible(const Position& p, CastlingRights rights);

// Whether rights are ones a search spends, so that the value with them can
// be searched until none is left: every move of their side spends one,
// which holds where a side has one right and no man but its king and that
// rook.
bool castlingRightsSearchable(const Position& p, CastlingRights rights);

// The legal moves of p (which must pass checkPosition and
// castlingRightsPossible with rights) in the order of legalMoves, castling
// included among the king's moves by its target square.
int legalMoves(const Position& p, CastlingRights rights, Move out[maxMoves]);

// Whether m is a castling move: the king steps two files.
constexpr bool isCastling(const Position& p, const Move& m) {
    const int files = (m.to & 7) - (m.from & 7);
    return m.from == kingOf(p, p.sideToMove) && (files == 2 || files == -2);
}

// The rights left after m: a move of a right's king or rook, or the rook's
// capture, ends that right; the others stay.
CastlingRights castlingRightsAfter(const Position& p, CastlingRights rights, const Move& m);

}  // namespace kpk
