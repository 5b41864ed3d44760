// Games played out from a sample of won positions of every ending: by depth
// to mate (both sides play the first ranked move) each ends in checkmate
// after exactly the stated plies; by DTZ (the winner takes the winning move
// of least DTZ, the loser the move of most) the first zeroing move or mate
// comes after exactly the stated plies.

#include "proof/proof.h"

namespace {

using namespace proof;

// Plies of the game by the first ranked moves until checkmate, or -1.
int playByMate(kpk::Position p) {
    for (int plies = 0; plies < 300; ++plies) {
        kpk::RankedMove moves[kpk::maxMoves];
        if (kpk::rankedMoves(p, moves) == 0)
            return kpk::inCheck(p) ? plies : -1;
        p = kpk::play(p, moves[0].move);
    }
    return -1;
}

// Plies of the game by DTZ until the first zeroing move or checkmate, or -1.
int playByZeroing(kpk::Position p) {
    for (int plies = 0; plies < 300; ++plies) {
        kpk::Move moves[kpk::maxMoves];
        const int count = kpk::legalMoves(p, moves);
        if (count == 0)
            return kpk::inCheck(p) ? plies : -1;
        const bool winning = kpk::probeValue(p).result > 0;
        int best = -1, bestZ = 0;
        for (int i = 0; i < count; ++i) {
            const kpk::Value after = kpk::probeValue(kpk::play(p, moves[i]));
            if (winning && after.result >= 0)
                continue;
            const int z = kpk::isZeroing(p, moves[i]) ? 1 : after.dtz + 1;
            if (best < 0 || (winning ? z < bestZ : z > bestZ)) {
                best = i;
                bestZ = z;
            }
        }
        if (kpk::isZeroing(p, moves[best]))
            return plies + 1;
        p = kpk::play(p, moves[best]);
    }
    return -1;
}

TEST(Playout, SampledGamesEndAsStated) {
    constexpr std::size_t stride = 99991;  // a prime: the sample crosses every part of an index
    buildTables(provedEndings());
    for (const ref::Ending& e : provedEndings()) {
        SCOPED_TRACE(ref::name(e));
        Failures failures;
        long played = 0;
        for (std::size_t i = 7; i < ref::placementCount(e); i += e.count == 2 ? stride : 97) {
            const ref::Placement placed = ref::placementAt(e, i);
            if (!ref::isLegal(placed))
                continue;
            const kpk::Position p = toLibrary(placed);
            const kpk::Value v = kpk::probeValue(p);
            if (v.result == 0)
                continue;
            ++played;
            if (const int plies = playByMate(p); plies != v.dtm)
                failures.add(p, "mate after " + std::to_string(plies) + " plies, " + show(v));
            if (const int plies = playByZeroing(p); plies != v.dtz)
                failures.add(p, "zeroing after " + std::to_string(plies) + " plies, " + show(v));
        }
        EXPECT_EQ(failures.count(), 0) << failures.report();
        (void)played;
    }
}

}  // namespace
