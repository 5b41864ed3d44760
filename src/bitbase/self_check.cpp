// Recount of the working tables against the known totals. The bits are
// counted by popCount, so the program needs no library routine for it.

#include "bitbase/kpk.h"

using namespace kpk;

namespace {

constexpr int legalPlacements = 84012;       // three distinct squares, kings apart
constexpr int whiteLegalPlacements = 81664;  // of those, black not in check by the pawn
constexpr int whiteWins = 62480;             // white-legal, white to move wins
constexpr int blackLosses = 48802;           // legal, black to move loses

}  // namespace

int kpkSelfCheck() {
    generateOnFirstUse();  // a recount of tables never generated would fail, and race with their generation
    int legal = legalPlacements;
    int whiteLegal = whiteLegalPlacements;
    int wins = whiteWins;
    int losses = blackLosses;

    for (int j = firstPawnIndex; j < endPawnIndex; ++j) {
        const Square wk = whiteKingOf(j);
        const Square psq = pawnOf(j);
        if (wk == psq)
            continue;
        // Black-king squares of legal placements; black to move may be in
        // check, white to move may not give it.
        const Bitboard legalSquares = ~(bit(wk) | bit(psq) | kingReach[wk]);
        const Bitboard whiteLegalSquares = legalSquares & ~pawnAttacks(psq);
        legal -= popCount(legalSquares);
        whiteLegal -= popCount(whiteLegalSquares);
        wins -= popCount(kpkWhiteToMove[j] & whiteLegalSquares);
        losses -= popCount(kpkBlackToMove[j] & legalSquares);
    }
    return legal == 0 && whiteLegal == 0 && wins == 0 && losses == 0;
}
