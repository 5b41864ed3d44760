#pragma once

// A position of the engine face as the library's inside takes it: the
// position, its castling rights and its clock. Inside the library only.

#include "engine/engine.h"

namespace kpk::engine {

struct Input {
    Position position;
    CastlingRights rights = noCastling;
    int clock = 0;
};

// b as an input, or why it is none: its position's status, notAPosition
// for a negative clock or a castling right whose king or rook is not at
// home, castlingMatters for rights that cannot be searched. out is
// written only in part where the status is not ok.
ProbeStatus decode(const Bitboards& b, Input& out);

// The value of p with rights (which must be searchable), searched until
// none is left; the tables of p's ending must be ready.
Value valueWithRights(const Position& p, CastlingRights rights);

}  // namespace kpk::engine
