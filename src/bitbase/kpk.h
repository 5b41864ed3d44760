#pragma once

// The King and Pawn versus King bitbase.
//
// For every placement of white king, white pawn and black king, with either
// side to move, one bit says whether white wins. Positions with the pawn on
// the e- to h-files are answered through their mirror image. Table layout and
// index: board.h.
//
// Threads: kpkProbe and kpkProbeBoard may be called from any number of
// threads at any time, also while other threads run kpkGenerate, kpkSave or
// kpkSelfCheck on generated tables. The first probe of a process generates
// the tables exactly once, however many threads arrive at it; the others wait
// for it (tens of microseconds). kpkGenerate and kpkEnsureGenerated take one
// lock, so they run one at a time; a call on finished tables finds nothing to
// change and writes nothing. The generator keeps its work in the tables, in
// constant tables and in small per-square rows on the stack: lazy generation
// needs about 3 KB of stack in the thread that probes first (3,120 bytes for
// the deepest chain, kpkEnsureGenerated to the white pass, as g++ 12 and
// clang 14 report with -fstack-usage, plus the C library's lock). Writing
// the tables by hand (as tests do) is not safe while other threads use them.
// A fork while another thread generates waits until the generation is done,
// so the child has either no tables yet or complete ones, and a free lock.

#include <atomic>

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

// True once the tables are generated in this process. It is set by a release
// store after the last entry is written, so a thread that reads true with an
// acquire load (as the probes do) sees the finished tables.
extern std::atomic<bool> kpkGenerated;

// What the last call of kpkGenerate did: the passes of its iteration and the
// number of black-to-move entries each pass changed. Written under the
// generator's lock; read it when no other thread generates.
inline constexpr int kpkMaxPasses = 64;
struct KpkGenerationLog {
    int passes;
    int changes[kpkMaxPasses];
};
extern KpkGenerationLog kpkLastGeneration;

// Builds all three tables by retrograde iteration and returns the size of
// kpkTable in bytes (24,576). The tables persist: a later call starts from the
// finished tables, converges in one pass and leaves them as they are. Calls
// from several threads run one after the other.
int kpkGenerate();

// Generates the tables unless this process already has: the probes' slow
// path, thread-safe, generating once however many threads call it.
void kpkEnsureGenerated();

// Recounts the working tables against the known totals of legal, won and lost
// placements. Returns 1 when all of them match, 0 otherwise. Generates the
// tables first when this process has not, as the probes do; otherwise reads
// only.
int kpkSelfCheck();

// What kpkProbeBoard returns for arguments that are not a legal position.
inline constexpr int kpkNotAPosition = -2;

namespace kpk {

// The probes' check that the tables exist: one load and one branch that is
// always predicted once they do (an acquire load is a plain load on x86).
inline void generateOnFirstUse() {
    if (__builtin_expect(!kpkGenerated.load(std::memory_order_acquire), 0))
        kpkEnsureGenerated();
}

// The answer for the side to move from a won bit: 1 or 0 for white, -1 or 0
// for black, without a branch.
constexpr int forSideToMove(Side side, int won) { return (won ^ -side) + side; }

// What kpkTable says for a position with a white pawn, for the side to move:
// 1 wins, -1 loses, 0 draw. The arguments are trusted. No branch: the mirror
// of an e- to h-file pawn and the pawn's entries come from one small table.
inline int tableResult(Side side, Square whiteKing, Square pawn, Square blackKing) {
    const PawnEntries view = pawnEntries[static_cast<std::size_t>(pawn)];
    const Bitboard entry = kpkTable[side * sideEntries + view.first + (whiteKing ^ view.mirror)];
    return forSideToMove(side, static_cast<int>((entry >> (blackKing ^ view.mirror)) & 1));
}

// The same for a pawn already on the files a to d, or on a rank where no pawn
// stands (the answer is then meaningless, but the read stays in the table).
inline int queensideResult(Side side, Square whiteKing, Square pawn, Square blackKing) {
    const Bitboard entry =
        kpkTable[side * sideEntries + pawnEntries[static_cast<std::size_t>(pawn)].first + whiteKing];
    return forSideToMove(side, static_cast<int>((entry >> blackKing) & 1));
}

// Probes the bitbase: returns 1 when the side to move wins, -1 when it loses,
// 0 for a draw. Engines call this during search.
//   side:      0 white to move, 1 black to move.
//   whiteKing, pawn, blackKing: squares 0 to 63 (a1 = 0, h8 = 63).
// The caller guarantees side is 0 or 1, every square is on the board and the
// pawn stands on the second to seventh rank; debug builds assert it, and a
// program that takes positions from outside validates them first (or calls
// kpkProbeBoard). The answer for a placement that cannot occur in a game
// (kings on the same or neighbouring squares, a king on the pawn, black in
// check with white to move) is whatever bit the table holds. The first probe
// of a process that has not generated the tables generates them. Defined here
// so that a search inlines it: a table read, a few operations and one branch
// that is always predicted.
inline int kpkProbe(int side, int whiteKing, int pawn, int blackKing) {
    assert(side == white || side == black);
    assert(isSquare(whiteKing) && isSquare(pawn) && isSquare(blackKing));
    assert(rankOf(pawn) >= rank2 && rankOf(pawn) <= rank7);
    generateOnFirstUse();
    return tableResult(side, whiteKing, pawn, blackKing);
}

// Probes a position as it stands on the board, with the pawn of either
// colour: returns 1 when the side to move wins, -1 when it loses, 0 for a
// draw, and kpkNotAPosition when the arguments are not a legal position.
//   sideToMove: 0 white, 1 black.
//   pawnColour: 0 white, 1 black: the colour of the pawn and its king.
//   strongKing: the king of the pawn's owner; weakKing: the lone king.
//   squares 0 to 63 (a1 = 0, h8 = 63), as on the board.
// Any int values are accepted. Not a legal position: a colour other than 0 or
// 1, a square off the board, two pieces on one square, kings on neighbouring
// squares, a pawn on the first or eighth rank, or the lone king in check by
// the pawn while the pawn's side is to move. No branch but the probes' first
// use check, and the table read stays inside the table whatever the
// arguments: an illegal position reads some entry and discards it.
inline int kpkProbeBoard(int sideToMove, int pawnColour, int strongKing, int pawn, int weakKing) {
    // A colour with any bit above the lowest, or a square with any bit above
    // the lowest six, is off the board.
    const unsigned outside = (static_cast<unsigned>(sideToMove | pawnColour) >> 1) |
                             (static_cast<unsigned>(strongKing | pawn | weakKing) >> 6);
    // A black pawn's position is the white pawn's position seen from the other
    // side of the board, with the other side to move. Turning the board over
    // keeps the files, so the wing mirror is the board pawn's; both are one
    // XOR on every square.
    const int view = (-(pawnColour & 1) & colourFlip) | wingMirror(pawn & squareMask);
    const Side side = (sideToMove ^ pawnColour) & 1;
    const Square whiteKing = (strongKing & squareMask) ^ view;
    const Square whitePawn = (pawn & squareMask) ^ view;
    const Square blackKing = (weakKing & squareMask) ^ view;
    const bool legal = (outside == 0) & isLegalPlacement(side, whiteKing, whitePawn, blackKing);

    generateOnFirstUse();
    return choose(legal, queensideResult(side, whiteKing, whitePawn, blackKing), kpkNotAPosition);
}

}  // namespace kpk

// The probes are defined in namespace kpk and named in the global one, so
// that their parameters and locals do not shadow an engine's own globals
// (side, pawn...) and the engine's own Square, Side or white do not make
// their names ambiguous.
using kpk::kpkProbe;
using kpk::kpkProbeBoard;
