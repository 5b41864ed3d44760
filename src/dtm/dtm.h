#pragma once

// Depth to mate under perfect play for every position of the covered endings:
// King and Pawn, Queen, Rook, Bishop or Knight versus King, either colour
// holding the piece, and the bare kings. Full rules of chess, no fifty-move
// rule.
//
// Depth is counted in plies. A position that the side to move wins is mated
// after an odd number of plies against best defence; one it loses after an
// even number (0: it is checkmated now). A draw has no depth.

#include "../position/position.h"

namespace kpk {

// The value of a position for the side to move.
struct Dtm {
    int result;  // 1 the side to move mates, 0 draw, -1 the side to move is mated
    int plies;   // plies until mate with best play by both sides; 0 for a draw
};

// Builds every depth table now. Safe to call from any thread, any number of
// times; the tables are built once per process. depthToMate and rankedMoves
// call it themselves on first use.
void generateDepthTables();

// The value of p, which must pass checkPosition.
Dtm depthToMate(const Position& p);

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
