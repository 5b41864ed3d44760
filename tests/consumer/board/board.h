#pragma once

// The engine's own board header, with the names engines commonly use. The
// library must not clash with any of them, nor be confused by this file's
// name.

#include <cstdint>

enum Square : int { SQ_A1, SQ_B1, SQ_C1, SQ_D1, SQ_E1, SQ_F1, SQ_G1, SQ_H1, SQ_NONE = 64 };
enum Color { white, black };
enum Side { whiteSide, blackSide };
using Bitboard = std::uint64_t;

constexpr int north = 8;
constexpr int south = -8;
constexpr int fileCount = 8;
constexpr int squareCount = 64;

constexpr int fileOf(int s) { return s & 7; }
constexpr int rankOf(int s) { return s >> 3; }
constexpr Bitboard bit(int s) { return Bitboard{1} << s; }
Bitboard kingAttacks(Bitboard b);

extern Bitboard kingReach[squareCount];

// The engine's state, kept in globals (defined in probe.c) under the names of
// the library's parameters and locals: -Wshadow must stay silent.
extern "C" {
extern int side, pawn, table, entry, legal, view, whiteKing, blackKing, strongKing, weakKing;
}
