#pragma once

// The minimax rule, one move deep: the value a position must have, given the
// values of the positions its moves reach. Moves come from the reference's
// move generator; the values from whatever is being checked.
//
// A table of values that obeys this rule at every position, with the depths
// counted from checkmates, is the one true table: by induction on the depth,
// each position's value is forced by those of smaller depth, and what is
// neither won nor lost is drawn.

#include <string>

#include "proof/proof.h"

namespace proof {

// Whether value v of p is what its moves give, with valueOf(q) the value of
// each position q reached. On failure, writes why into fault.
template <class Value, class ValueOf>
bool obeysMinimax(const ref::Placement& p, const Value& v, ValueOf valueOf, std::string& fault) {
    ref::Move moves[ref::maxMoves];
    const int n = ref::legalMoves(p, moves);
    constexpr int none = -1;
    int quickestLoss = none;  // for the opponent, after the move
    int longestWin = none;
    bool draws = false;
    bool allWin = true;
    for (int k = 0; k < n; ++k) {
        const auto w = valueOf(ref::play(p, moves[k]));
        if (w.result < 0 && (quickestLoss == none || w.plies < quickestLoss))
            quickestLoss = w.plies;
        if (w.result > 0 && w.plies > longestWin)
            longestWin = w.plies;
        draws = draws || w.result == 0;
        allWin = allWin && w.result > 0;
    }

    bool ok = false;
    if (v.result == 1)
        ok = v.plies % 2 == 1 && quickestLoss == v.plies - 1;
    else if (v.result == -1 && v.plies == 0)
        ok = n == 0 && ref::inCheck(p);
    else if (v.result == -1)
        ok = v.plies % 2 == 0 && n > 0 && allWin && longestWin == v.plies - 1;
    else if (v.result == 0)
        ok = v.plies == 0 && quickestLoss == none && (n > 0 ? draws : !ref::inCheck(p));
    if (ok)
        return true;

    fault = show(v) + (n == 0 ? (ref::inCheck(p) ? ", checkmate" : ", stalemate") : "");
    for (int k = 0; k < n; ++k) {
        const auto w = valueOf(ref::play(p, moves[k]));
        fault.append(k == 0 ? "; moves: " : ", ")
            .append(show(moves[k]))
            .append(" ")
            .append(show(w));
    }
    return false;
}

}  // namespace proof
