/*
 * Lets tests write squares as text, count the bits set in the tables, empty the tables and damage
 * one bit at a time. clearTables and FlippedBit write directly into tables that the whole process
 * shares, so a test must not use them while another thread probes or generates. The list of bad
 * arguments is constant data and touches no table. Including this header also opens namespace kpk
 * for the including file.
 */
#pragma once

// Helpers for tests that look at the bitbase's tables.

#include <bit>
#include <climits>
#include <cstring>
#include <string>

#include "bitbase/kpk.h"

using namespace kpk;

// The square with the given name, "a1" to "h8".
constexpr Square sq(const char* name) { return makeSquare(name[0] - 'a', name[1] - '1'); }

// The inverse of sq: file 2 and rank 3 give "c4". The casts are needed because adding to a char
// yields an int, which a braced list will not narrow.
inline std::string squareName(Square s) {
    return {static_cast<char>('a' + fileOf(s)), static_cast<char>('1' + rankOf(s))};
}

// Counts over the half-open range from first up to but not including end; an empty range gives 0.
inline int bitCount(const Bitboard* entries, int first, int end) {
    int n = 0;
    for (int j = first; j < end; ++j)
        n += std::popcount(entries[j]);
    return n;
}

// Back to the state of a process that has never generated the tables.
inline void clearTables() {
    // These names must stay arrays: for a pointer, sizeof would cover only the pointer and leave
    // the table filled.
    std::memset(kpkWhiteToMove, 0, sizeof kpkWhiteToMove);
    std::memset(kpkBlackToMove, 0, sizeof kpkBlackToMove);
    std::memset(kpkTable, 0, sizeof kpkTable);
    kpkGenerated = false;  // only while no other thread uses the bitbase
}

// Flips one bit of a table for the lifetime of the object.
struct FlippedBit {
    // Points into the caller's table and does not own it.
    Bitboard* entry;
    Bitboard mask;
    FlippedBit(Bitboard* table, int index, Square s) : entry(table + index), mask(bit(s)) {
        *entry ^= mask;
    }
    // A second XOR restores the bit whichever value it had, provided nothing else rewrote the
    // entry in between.
    ~FlippedBit() { *entry ^= mask; }
    // A copy would flip the bit once more on destruction, undoing the restore.
    FlippedBit(const FlippedBit&) = delete;
    FlippedBit& operator=(const FlippedBit&) = delete;
};

// Arguments of the board probe that are not a legal position, one of each
// kind: kpkProbeBoard and the C header answer each with kpkNotAPosition.
struct BoardArguments {
    const char* what;
    // Plain ints, so that rows can hold values outside the board. The strong king is the one on
    // the pawn's side.
    int sideToMove, pawnColour, strongKing, pawn, weakKing;
};
// Some rows become usable values if only their low bits are kept: 64 + a1 has low six bits 0,
// which is a1; -52 has 12, which is e2; colour 3 is odd like black. They catch a probe that masks
// before checking the range. INT_MIN and INT_MAX catch arithmetic that overflows before that
// check.
inline constexpr BoardArguments notAPosition[] = {
    {"side to move 2", 2, white, sq("e1"), sq("e2"), sq("e8")},
    {"side to move -1", -1, white, sq("e1"), sq("e2"), sq("e8")},
    {"side to move INT_MIN", INT_MIN, white, sq("e1"), sq("e2"), sq("e8")},
    {"side to move INT_MAX", INT_MAX, black, sq("e1"), sq("e2"), sq("e8")},
    {"pawn colour 2", white, 2, sq("e1"), sq("e2"), sq("e8")},
    {"pawn colour 3, odd like black", black, 3, sq("e8"), sq("e7"), sq("e1")},
    {"pawn colour -1", white, -1, sq("e1"), sq("e2"), sq("e8")},
    {"pawn colour INT_MIN", white, INT_MIN, sq("e1"), sq("e2"), sq("e8")},
    {"pawn colour INT_MAX", white, INT_MAX, sq("e1"), sq("e2"), sq("e8")},
    {"strong king 64", white, white, 64, sq("e2"), sq("e8")},
    {"strong king -1", white, white, -1, sq("e2"), sq("e8")},
    {"strong king INT_MIN", white, white, INT_MIN, sq("e2"), sq("e8")},
    {"strong king INT_MAX", white, white, INT_MAX, sq("e2"), sq("e8")},
    {"strong king 64 + a1: low bits of a free square", white, white, 64 + sq("a1"), sq("e2"), sq("e8")},
    {"pawn 64 + e4", white, white, sq("a1"), 64 + sq("e4"), sq("h8")},
    {"pawn -1", white, white, sq("a1"), -1, sq("h8")},
    {"pawn -52: low bits of e2", black, white, sq("a1"), -52, sq("h8")},
    {"pawn INT_MIN", white, white, sq("a1"), INT_MIN, sq("h8")},
    {"pawn INT_MAX", white, black, sq("a1"), INT_MAX, sq("h8")},
    {"weak king 127", white, white, sq("a1"), sq("e2"), 127},
    {"weak king -64", white, white, sq("a1"), sq("e2"), -64},
    {"weak king INT_MIN", white, white, sq("a1"), sq("e2"), INT_MIN},
    {"weak king INT_MAX", black, black, sq("a1"), sq("e2"), INT_MAX},
    {"every argument INT_MIN", INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN},
    {"every argument INT_MAX", INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX},
    {"every argument -1", -1, -1, -1, -1, -1},
    {"strong king on the pawn", white, white, sq("c3"), sq("c3"), sq("h8")},
    {"weak king on the pawn", black, white, sq("a1"), sq("c3"), sq("c3")},
    {"kings on one square", white, white, sq("f6"), sq("c3"), sq("f6")},
    {"black pawn, kings on one square", white, black, sq("f6"), sq("c6"), sq("f6")},
    {"kings next to each other on a file", white, white, sq("e4"), sq("b2"), sq("e5")},
    {"kings next to each other on a rank", black, white, sq("e4"), sq("b2"), sq("f4")},
    {"kings next to each other on a diagonal", white, black, sq("h8"), sq("b7"), sq("g7")},
    {"white pawn on the first rank", white, white, sq("a1"), sq("d1"), sq("h8")},
    {"white pawn on the eighth rank", black, white, sq("a1"), sq("d8"), sq("h1")},
    {"black pawn on the first rank", black, black, sq("a8"), sq("h1"), sq("h8")},
    {"black pawn on the eighth rank", white, black, sq("a1"), sq("a8"), sq("h1")},
    {"white to move, black king in check", white, white, sq("a1"), sq("d4"), sq("e5")},
    {"white to move, black king in check from the a-file", white, white, sq("h1"), sq("a6"), sq("b7")},
    {"black to move, white king in check", black, black, sq("a8"), sq("d5"), sq("c4")},
    {"black to move, white king in check from the h-file", black, black, sq("a8"), sq("h3"), sq("g2")},
};
