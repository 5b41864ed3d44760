// The whole C++ interface and the C header in a C++ engine whose own global
// names (Square, Side, white, Piece, Move, Position, side, pawn...) come
// first, after `using namespace std;`, compiled with -Wshadow and
// -Wold-style-cast as errors, with and without NDEBUG (this file is only
// compiled).

#include "engine_names.h"

using namespace std;

#include <kpk/kpk.h>
#include <kpk/kpk.h>
#include <kpk/kpk_c.h>

int probeEveryWayWithEngineNames(const std::uint8_t* bytes, int side2, int colour, int king, int square,
                                 int lone);

int probeEveryWayWithEngineNames(const std::uint8_t* bytes, int side2, int colour, int king, int square,
                                 int lone) {
    kpk::Position position;
    position.whiteKing = king & 63;
    position.blackKing = lone & 63;
    kpk::RankedMove moves[kpk::maxMoves];
    return kpkProbe(side2 & 1, king & 63, 8 + (square & 31), lone & 63) +
           kpkProbeBoard(side2, colour, king, square, lone) +
           ::kpkProbeBoard(side2, colour, king, square, lone) +
           kpk_probe_board(side2, colour, king, square, lone) +
           kpk_probe_bytes(bytes, side2, colour, king, square, lone) + kpk::probeValue(position).dtm +
           kpk::probeStored(position).result + kpk::rankedMoves(position, moves);
}
