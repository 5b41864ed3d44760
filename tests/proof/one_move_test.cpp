// One move deep on every stored position: each value follows from the values
// after its moves, which proves the play by induction from the checkmates.
//   - A win in n has a move to a loss in n - 1 and none to a quicker loss; a
//     loss in n has only moves to wins, the longest in n - 1.
//   - DTZ: from a win in z, some winning move is zeroing or mating when z is
//     1, or reaches a loss of z - 1, and none is quicker; from a loss in z,
//     every move is zeroing or reaches a win of at most z - 1, and one of
//     them is exactly z - 1 (or zeroing when z is 1).
//   - A draw has no move to a loss and a move to a draw, unless it is
//     stalemate.
//   - The tables mark a position as stalemate exactly when the side to move
//     has no legal move and is not in check.

#include "proof/proof.h"

namespace {

using namespace proof;

// The problem with value v of p, marked as stalemate or not, or "".
std::string checkOneMove(const kpk::Position& p, const kpk::Value& v, bool markedStalemate) {
    kpk::Move moves[kpk::maxMoves];
    const int count = kpk::legalMoves(p, moves);
    const bool stalemate = count == 0 && !kpk::inCheck(p);
    if (markedStalemate != stalemate)
        return stalemate ? "stalemate not marked" : "marked as stalemate";
    if (count == 0) {
        const bool mated = !stalemate;
        return (mated ? v.result == -1 && v.dtm == 0 && v.dtz == 0 : v.result == 0) ? ""
                                                                                 : "no moves";
    }
    int quickestMate = 1000, longestMate = -1, quickestZ = 1000, longestZ = -1;
    bool anyDraw = false, allWins = true;
    for (int i = 0; i < count; ++i) {
        const kpk::Value after = kpk::probeValue(kpk::play(p, moves[i]));
        const int z = kpk::isZeroing(p, moves[i]) ? 1 : after.dtz + 1;
        if (after.result < 0) {
            quickestMate = std::min(quickestMate, after.dtm + 1);
            quickestZ = std::min(quickestZ, z);
        }
        anyDraw |= after.result == 0;
        if (after.result > 0) {
            longestMate = std::max(longestMate, after.dtm + 1);
            longestZ = std::max(longestZ, z);
        } else {
            allWins = false;
        }
    }
    if (v.result > 0)
        return quickestMate == v.dtm && quickestZ == v.dtz ? "" : "win not one move deeper";
    if (v.result < 0)
        return allWins && longestMate == v.dtm && longestZ == v.dtz ? "" : "loss not one move deeper";
    return quickestMate == 1000 && anyDraw ? "" : "draw with a winning or no drawing move";
}

TEST(OneMove, EveryStoredPositionFollowsFromItsMoves) {
    buildTables(provedEndings());
    for (const int id : libraryEndings(provedEndings())) {
        const kpk::dtm::EndingInfo& e = kpk::dtm::endingInfo(id);
        SCOPED_TRACE(std::string(kpk::dtm::endingName(e)));
        Failures failures;
        inParallel(2 * std::size_t{e.sideSize}, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                const auto index = static_cast<std::uint32_t>(i);
                const kpk::dtm::Placement placed = kpk::dtm::placementAt(e, index);
                if (kpk::dtm::indexOf(e, placed) != index)
                    continue;
                const kpk::Position p = kpk::dtm::positionOf(e, placed);
                if (kpk::checkPosition(p) != kpk::PositionProblem::ok)
                    continue;
                const kpk::Value v = kpk::probeStored(p);
                if (const std::string problem = checkOneMove(p, v, kpk::probeStalemate(p)); !problem.empty())
                    failures.add(p, problem + " (" + show(v) + ")");
            }
        });
        EXPECT_EQ(failures.count(), 0) << failures.report();
    }
}

}  // namespace
