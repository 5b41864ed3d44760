#pragma once

// Helpers for tests that look at the bitbase's tables.

#include <bit>
#include <cstring>
#include <string>

#include "bitbase/kpk.h"

using namespace kpk;

// The square with the given name, "a1" to "h8".
constexpr Square sq(const char* name) { return makeSquare(name[0] - 'a', name[1] - '1'); }

inline std::string squareName(Square s) {
    return {static_cast<char>('a' + fileOf(s)), static_cast<char>('1' + rankOf(s))};
}

inline int bitCount(const Bitboard* entries, int first, int end) {
    int n = 0;
    for (int j = first; j < end; ++j)
        n += std::popcount(entries[j]);
    return n;
}

// Back to the state of a process that has never generated the tables.
inline void clearTables() {
    std::memset(kpkWhiteToMove, 0, sizeof kpkWhiteToMove);
    std::memset(kpkBlackToMove, 0, sizeof kpkBlackToMove);
    std::memset(kpkTable, 0, sizeof kpkTable);
    kpkGenerated = false;
}

// Flips one bit of a table for the lifetime of the object.
struct FlippedBit {
    Bitboard* entry;
    Bitboard mask;
    FlippedBit(Bitboard* table, int index, Square s) : entry(table + index), mask(bit(s)) {
        *entry ^= mask;
    }
    ~FlippedBit() { *entry ^= mask; }
    FlippedBit(const FlippedBit&) = delete;
    FlippedBit& operator=(const FlippedBit&) = delete;
};
