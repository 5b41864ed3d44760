#pragma once

// The FEN of every legal King and Pawn versus King position: the pawn of
// either colour on any file, either side to move. One a line, in a fixed
// order: side to move, pawn colour, pawn square, white king, black king.

#include <string>

#include "position/fen.h"

namespace kpkbench {

inline std::string allPawnEndingFens() {
    std::string text;
    text.reserve(700000 * 40);
    char fen[kpk::maxFenWriteLength];
    for (int side = 0; side < 2; ++side)
        for (int owner = 0; owner < 2; ++owner)
            for (int pawn = 8; pawn < 56; ++pawn)
                for (int wk = 0; wk < 64; ++wk)
                    for (int bk = 0; bk < 64; ++bk) {
                        kpk::FenPosition f;
                        f.position.sideToMove = side;
                        f.position.whiteKing = wk;
                        f.position.blackKing = bk;
                        f.position.menCount = 1;
                        f.position.men[0] = kpk::Man{kpk::Piece::pawn, owner, pawn};
                        if (kpk::checkPosition(f.position) != kpk::PositionProblem::ok)
                            continue;
                        text.append(fen, kpk::writeFen(f, fen));
                        text += '\n';
                    }
    return text;
}

}  // namespace kpkbench
