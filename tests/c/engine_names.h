/* The names a chess engine commonly has at global scope, declared before the
   library's headers, as an engine's own headers come first. The library's
   inline probes must neither shadow nor be confused by any of them. */

#ifndef ENGINE_NAMES_H
#define ENGINE_NAMES_H

#ifdef __cplusplus
#include <cstdint>
enum Square : int { SQ_A1, SQ_H8 = 63, SQ_NONE = 64 };
enum Color { white, black };
enum Side { whiteSide, blackSide };
enum Piece { noPiece, pawnPiece };
struct Move { int from, to; };
struct Position { int side; };
using Bitboard = std::uint64_t;
constexpr int north = 8;
constexpr int maxMoves = 256;
constexpr int fileOf(int s) { return s & 7; }
constexpr int rankOf(int s) { return s >> 3; }
constexpr Bitboard bit(int s) { return Bitboard{1} << s; }
int popCount(Bitboard b);
extern Bitboard kingReach[64];
#endif

/* Globals of the kind an engine keeps: the side to move, piece tables,
   scratch values. */
extern int side, xside, pawn, table, entry, result, legal, view, outside, flip, mirror, wk, bk,
    p, s, b, won, at, checked, squares, colours, whiteKing, blackKing, strongKing, weakKing,
    sideToMove, pawnColour, whitePawn;

#endif
