#pragma once

// The King and Pawn versus King bitbase.
//
// For every placement of white king, white pawn and black king, with either
// side to move, one bit says whether white wins. Positions with the pawn on
// the e- to h-files are answered through their mirror image. Table layout and
// index: board.h.

#include "../board/board.h"

// Working tables, indexed by kpkIndex; bit bk of an entry answers for the
// black king on bk.
//   kpkWhiteToMove: white, to move, wins.
//   kpkBlackToMove: black, to move, loses. Rank-7 entries are the positions
//                   just after promotion, with the queen on the pawn square.
extern kpk::Bitboard kpkWhiteToMove[kpk::workingTableSize];
extern kpk::Bitboard kpkBlackToMove[kpk::workingTableSize];

// The finished bitbase, 24,576 bytes: white to move, then black to move.
extern kpk::Bitboard kpkTable[kpk::kpkTableEntries];

// True once kpkGenerate has returned in this process.
extern bool kpkGenerated;

// What the last call of kpkGenerate did: the passes of its iteration and the
// number of black-to-move entries each pass changed.
inline constexpr int kpkMaxPasses = 64;
struct KpkGenerationLog {
    int passes;
    int changes[kpkMaxPasses];
};
extern KpkGenerationLog kpkLastGeneration;

// Builds all three tables by retrograde iteration and returns the size of
// kpkTable in bytes (24,576). The tables persist: a later call starts from the
// finished tables, converges in one pass and leaves them as they are.
int kpkGenerate();

// Generates the tables unless this process already has.
void kpkEnsureGenerated();

// Recounts the working tables against the known totals of legal, won and lost
// placements. Returns 1 when all of them match, 0 otherwise. Reads only.
int kpkSelfCheck();

// Probes the bitbase: returns 1 when the side to move wins, -1 when it loses,
// 0 for a draw. Engines call this during search.
//   side:      0 white to move, 1 black to move.
//   whiteKing, pawn, blackKing: squares 0 to 63 (a1 = 0, h8 = 63).
// The caller guarantees side is 0 or 1, every square is on the board and the
// pawn stands on the second to seventh rank; debug builds assert it, and a
// program that takes positions from outside validates them first. The
// answer for a placement that cannot occur in a game (kings on the same or
// neighbouring squares, a king on the pawn, black in check with white to
// move) is whatever bit the table holds. The first probe of a process that has
// not generated the tables generates them. Defined here so that a search
// inlines it: a table read and one branch that is always predicted.
inline int kpkProbe(int side, int whiteKing, int pawn, int blackKing) {
    using namespace kpk;
    assert(side == white || side == black);
    assert(isSquare(whiteKing) && isSquare(pawn) && isSquare(blackKing));
    assert(rankOf(pawn) >= rank2 && rankOf(pawn) <= rank7);

    if (!kpkGenerated) [[unlikely]]
        kpkGenerate();

    // Pawns on the e- to h-files are looked up as their mirror image.
    const int mirror = fileOf(pawn) > fileD ? fileH : 0;
    const Bitboard entry = kpkTable[kpkTableEntry(side, whiteKing ^ mirror, pawn ^ mirror)];
    const int won = static_cast<int>((entry >> (blackKing ^ mirror)) & 1);
    return side == white ? won : -won;
}
