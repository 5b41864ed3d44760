#pragma once

// Depth to mate under perfect play for every position of the covered endings:
// King and Pawn, Queen, Rook, Bishop or Knight versus King, either colour
// holding the piece, and the bare kings. Full rules of chess, no fifty-move
// rule.
//
// Depth is counted in plies. A position that the side to move wins is mated
// after an odd number of plies against best defence; one it loses after an
// even number (0: it is checkmated now). A draw has no depth.

#include <atomic>

#include "../position/position.h"
#include "layout.h"

namespace kpk {

// The value of a position for the side to move.
struct Dtm {
    int result;  // 1 the side to move mates, 0 draw, -1 the side to move is mated
    int plies;   // plies until mate with best play by both sides; 0 for a draw
};

namespace dtm {

// The value of a table byte: plies + 1, odd a loss for the side to move, even
// a win, 0 a draw.
constexpr Dtm valueOfByte(int byte) {
    const int decided = byte != 0 ? 1 : 0;
    return Dtm{decided - 2 * (byte & 1), byte - decided};
}

}  // namespace dtm

// Builds every depth table now. Safe to call from any thread, any number of
// times; the tables are built once per process. depthToMate and rankedMoves
// call it themselves on first use. A fork while another thread builds waits
// until the build is done, so the child has either no tables yet or complete
// ones.
void generateDepthTables();

// The value of p, which must pass checkPosition.
Dtm depthToMate(const Position& p);

// The value depthToMate gives, defined here so that a search inlines it: a
// few small table reads, the position's byte and one branch that is always
// predicted. The first call of a process that has not built the tables builds
// them.
inline Dtm probeDepthToMate(const Position& p) {
    if (__builtin_expect(!dtm::depthTablesReady.load(std::memory_order_acquire), 0))
        generateDepthTables();
    return dtm::valueOfByte(dtm::depthByteOf(p));
}

// Whether a move to a position of value a is better for the side making it
// than a move to one of value b (both values for the side to move there):
// the sooner mate first, then draws, then losses, the longest resistance
// first. The order of rankedMoves.
constexpr bool betterMove(const Dtm& a, const Dtm& b) {
    constexpr int longestDepth = 255;  // more plies than any position needs
    const auto preference = [](const Dtm& after) {
        return after.result < 0    ? after.plies
               : after.result == 0 ? longestDepth + 1
                                   : 3 * longestDepth - after.plies;
    };
    return preference(a) < preference(b);
}

// A legal move and the value of the position it leads to, for the side to
// move there (the opponent of the side that made the move).
struct RankedMove {
    Move move;
    Dtm after;
};

// Every legal move of p (which must pass checkPosition), best first: moves
// that mate soonest, then drawing moves, then losing moves, the longest
// resistance first. Moves of equal value keep the order of legalMoves.
// Returns their number.
int rankedMoves(const Position& p, RankedMove out[maxMoves]);

}  // namespace kpk
