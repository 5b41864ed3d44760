#pragma once

// Positions for the tests, built from their men.

#include "position/position.h"

namespace kpk {

// The two kings and, unless piece is none, one more man of owner on s.
inline Position threeMen(Side side, Square wk, Square bk, Piece piece = Piece::none, Side owner = white,
                         Square s = 0) {
    Position p;
    p.sideToMove = side;
    p.whiteKing = wk;
    p.blackKing = bk;
    if (piece != Piece::none) {
        p.menCount = 1;
        p.men[0] = Man{piece, owner, s};
    }
    return p;
}

}  // namespace kpk
