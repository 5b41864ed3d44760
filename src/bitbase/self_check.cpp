// Recount of the working tables against the known totals.

#include "bitbase/kpk.h"

namespace {

constexpr int legalPlacements = 84012;       // three distinct squares, kings apart
constexpr int whiteLegalPlacements = 81664;  // of those, black not in check by the pawn
constexpr int whiteWins = 62480;             // white-legal, white to move wins
constexpr int blackLosses = 48802;           // legal, black to move loses

bool pawnAttacks(Square pawn, Square s) {
    return s == pawn + northEast || (fileOf(pawn) != fileA && s == pawn + northWest);
}

}  // namespace

int kpkSelfCheck() {
    int legal = legalPlacements;
    int whiteLegal = whiteLegalPlacements;
    int wins = whiteWins;
    int losses = blackLosses;

    for (int j = firstPawnIndex; j < endPawnIndex; ++j) {
        const Square wk = whiteKingOf(j);
        const Square psq = pawnOf(j);
        if (wk == psq)
            continue;
        for (Square bk = 0; bk < squareCount; ++bk) {
            if (bk == psq || bk == wk || areAdjacent(wk, bk))
                continue;
            --legal;
            // Black to move may be in check; white to move may not give it.
            if (!pawnAttacks(psq, bk)) {
                --whiteLegal;
                wins -= (kpkWhiteToMove[j] & bit(bk)) != 0;
            }
            losses -= (kpkBlackToMove[j] & bit(bk)) != 0;
        }
    }
    return legal == 0 && whiteLegal == 0 && wins == 0 && losses == 0;
}
