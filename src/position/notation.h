#pragma once

// Names of squares and moves: UCI ("e7e8q", the notation of engine
// protocols) and Standard Algebraic Notation ("e8=Q+", "Kxe2", "O-O").
//
// Two men of one kind that can reach the same square are told apart by the
// file of the one that moves, else its rank, else both.

#include <cstddef>

#include "position.h"

namespace kpk {

inline constexpr std::size_t maxUciLength = 5;  // e7e8q
inline constexpr std::size_t maxSanLength = 7;  // Qa1xb2+, O-O-O+

// Writes the name of s, such as "e4", into out (two bytes).
constexpr void squareName(Square s, char* out) {
    out[0] = static_cast<char>('a' + fileOf(s));
    out[1] = static_cast<char>('1' + rankOf(s));
}

// The letter of a piece in SAN, upper case: K for none (the king), P for a
// pawn although SAN leaves it out.
constexpr char pieceLetter(Piece piece) {
    constexpr const char letters[] = "KPNBRQ";
    return letters[static_cast<int>(piece)];
}

// Writes the UCI name of m into out (not terminated) and returns its length:
// from and to square, then the promotion piece in lower case. Castling is
// the king's move (e1g1).
std::size_t uciName(const Move& m, char* out);

// What a move's name ends with.
enum class MoveMark : unsigned char { none, check, mate };

// The mark of a move that leads to after (which must pass checkPosition).
MoveMark moveMark(const Position& after);

// Writes the SAN of m, a legal move of p, into out (not terminated) and
// returns its length. The first form takes the mark as known; the second
// works it out. The third takes p's legal moves too (count of them in
// moves), so that naming every move of a position generates them once.
std::size_t sanName(const Position& p, const Move& m, MoveMark mark, char* out);
std::size_t sanName(const Position& p, const Move& m, char* out);
std::size_t sanName(const Position& p, const Move& m, MoveMark mark, const Move* moves, int count, char* out);

}  // namespace kpk
