#pragma once

// The library's positions as placements of the independent solver of up to
// four men, and their values there.

#include <utility>

#include "dtm/dtm.h"
#include "position/position.h"
#include "reference/four/four_solver.h"

namespace support {

inline reference::four::Placement placementOf(const kpk::Position& p) {
    namespace four = reference::four;
    four::Placement q;
    q.side = p.sideToMove;
    q.whiteKing = p.whiteKing;
    q.blackKing = p.blackKing;
    q.ending.count = p.menCount;
    for (int i = 0; i < p.menCount; ++i) {
        q.ending.men[i] = four::Extra{static_cast<four::Man>(static_cast<int>(p.men[i].piece) - 1),
                                      p.men[i].owner};
        q.squares[i] = p.men[i].square;
    }
    // The solver's order: White's men first, the stronger first.
    const auto key = [](const four::Extra& e) { return e.owner * 8 + 4 - static_cast<int>(e.man); };
    if (q.ending.count == 2 && key(q.ending.men[1]) < key(q.ending.men[0])) {
        std::swap(q.ending.men[0], q.ending.men[1]);
        std::swap(q.squares[0], q.squares[1]);
    }
    q.enPassant = p.enPassant == kpk::noSquare ? -1 : p.enPassant;
    return q;
}

// The solver's value of p, which must pass checkPosition.
inline kpk::Value referenceValue(const kpk::Position& p) {
    const reference::four::Value v = reference::four::value(placementOf(p));
    return kpk::Value{v.result, v.dtm, v.dtz};
}

}  // namespace support
