// The results form probed: one read of two bits, or a search of a ply or
// two over them for an en passant capture or castling rights.

#include "engine/results.h"

#include "engine/input.h"
#include "engine/supply.h"

namespace kpk {

namespace {

// The result of p (its ending's results and those it needs ready) for the
// side to move, with rights searched until none is left.
int resultOf(const Position& p, CastlingRights rights) {
    if (p.enPassant == noSquare && rights == noCastling) {
        const dtm::Located at = dtm::findPlace(p);
        return supply::resultAt(supply::resultTables[at.ending].load(std::memory_order_acquire), at.index);
    }
    Move moves[maxMoves];
    const int n = legalMoves(p, rights, moves);
    if (n == 0)
        return inCheck(p) ? -1 : 0;
    int best = -1;
    for (int i = 0; i < n && best < 1; ++i)
        best = std::max(best, -resultOf(play(p, moves[i]), castlingRightsAfter(p, rights, moves[i])));
    return best;
}

}  // namespace

EngineValue probeResultNow(const Bitboards& b) {
    engine::Input in;
    const ProbeStatus status = engine::decode(b, in);
    if (status != ProbeStatus::ok)
        return {status, {}, 0};
    const dtm::Located at = dtm::findPlace(in.position);
    const std::uint8_t* results = supply::resultTables[at.ending].load(std::memory_order_acquire);
    if (results == nullptr)
        return {ProbeStatus::notBuilt, {}, 0};
    if (in.position.enPassant == noSquare && in.rights == noCastling) [[likely]] {
        const int result = supply::resultAt(results, at.index);
        return {ProbeStatus::ok, Value{result, 0, 0}, result};
    }
    const int result = resultOf(in.position, in.rights);
    if (in.rights != noCastling && result != resultOf(in.position, noCastling))
        return {ProbeStatus::castlingMatters, {}, 0};
    return {ProbeStatus::ok, Value{result, 0, 0}, result};
}

}  // namespace kpk
