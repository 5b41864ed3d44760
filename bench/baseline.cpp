/*
 * Finds the positions of king and pawn against king that White wins, as one bitboard of black king
 * squares for each placement of white king and pawn. Pawns on the eighth rank seed the
 * Black-to-move table; each pass then derives White to move from it and Black to move from that,
 * until nothing changes.
 */
#include "baseline.h"

#include <cstring>

using namespace kpk;

namespace {

// King steps as eight masked shifts, the way they are first written.
constexpr Bitboard eightShiftKingAttacks(Bitboard b) {
    // A step east from h1, bit 7, gives bit 8, which is a2, so the masks come after the shifts to
    // drop wrapped squares.
    return (b << 8) | (b >> 8) | ((b << 1) & notFileA) | ((b << 9) & notFileA) |
           ((b >> 7) & notFileA) | ((b >> 1) & notFileH) | ((b >> 9) & notFileH) |
           ((b << 7) & notFileH);
}

}  // namespace

Bitboard baselineWhiteToMove[workingTableSize];
Bitboard baselineBlackToMove[workingTableSize];
Bitboard baselineTable[kpkTableEntries];

int baselineGenerate() {
    Bitboard blackKingSafe[workingTableSize];
    for (int j = 0; j < workingTableSize; ++j) {
        const Square wk = whiteKingOf(j);
        const Square psq = pawnOf(j);
        blackKingSafe[j] = ~eightShiftKingAttacks(bit(wk));
        if (rankOf(psq) != rank8) {
            if (fileOf(psq) != fileA)
                blackKingSafe[j] &= ~bit(psq + northWest);
            blackKingSafe[j] &= ~bit(psq + northEast);
        } else if (wk != psq) {
            const Bitboard k = eightShiftKingAttacks(bit(wk)) | bit(wk) | bit(psq);
            // Counted as won unless the black king can take on psq, which needs it adjacent and
            // the white king not.
            baselineBlackToMove[j] =
                withinOneStep(wk, psq) ? ~k : ~(k | eightShiftKingAttacks(bit(psq)));
        }
    }

    int passes = 0;
    int changes;
    do {
        for (int j = firstPawnIndex; j < endPawnIndex; ++j) {
            const Square wk = whiteKingOf(j);
            const Square psq = pawnOf(j);
            Bitboard acc = 0;
            for (int d : kingSteps) {
                const Square t = wk + d;
                if (areAdjacent(wk, t) && t != psq)
                    acc |= baselineBlackToMove[j + d] & ~eightShiftKingAttacks(bit(t));
            }
            const Square p1 = psq + north;
            if (p1 != wk) {
                acc |= baselineBlackToMove[j + pawnRankStride] & ~bit(p1);
                if (rankOf(psq) == rank2) {
                    const Square p2 = p1 + north;
                    if (p2 != wk)
                        acc |= baselineBlackToMove[j + 2 * pawnRankStride] & ~(bit(p1) | bit(p2));
                }
            }
            // With the pawn's square cleared, taking an unguarded pawn counts as an escape below.
            baselineWhiteToMove[j] = acc & ~bit(psq);
        }
        changes = 0;
        for (int j = firstPawnIndex; j < endPawnIndex; ++j) {
            const Bitboard safe = blackKingSafe[j];
            const Bitboard escapes = safe & ~baselineWhiteToMove[j];
            // The first term demands at least one safe step, so a stalemated king is not counted
            // as lost.
            const Bitboard lost = eightShiftKingAttacks(safe) & ~eightShiftKingAttacks(escapes);
            changes += lost != baselineBlackToMove[j];
            baselineBlackToMove[j] = lost;
        }
        // The last pass, which changes nothing, is counted too, so a repeated call returns 1.
        ++passes;
    } while (changes != 0);

    std::memcpy(baselineTable, baselineWhiteToMove + firstPawnIndex, sideEntries * sizeof(Bitboard));
    std::memcpy(baselineTable + sideEntries, baselineBlackToMove + firstPawnIndex,
                sideEntries * sizeof(Bitboard));
    return passes;
}
