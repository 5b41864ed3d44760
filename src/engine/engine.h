#pragma once

// The probe an engine calls from its search: a position as engines hold it,
// in 64-bit boards, answered with the result, the depth to mate and the DTZ;
// and the move to play at the root.

#include <cstdint>

#include "../dtm/dtm.h"
#include "../position/position.h"

namespace kpk {

// A position as engines hold it, without castling rights: the squares of
// each colour's men (kings included) and of each kind of man, bit n for
// square n (a1 = 0, b1 = 1, ..., h8 = 63).
struct Bitboards {
    Bitboard whiteMen = 0;
    Bitboard blackMen = 0;
    Bitboard pawns = 0;
    Bitboard knights = 0;
    Bitboard bishops = 0;
    Bitboard rooks = 0;
    Bitboard queens = 0;
    Bitboard kings = 0;
    Square enPassant = noSquare;  // the square a double push has just passed, or noSquare
    Side sideToMove = white;
};

enum class ProbeStatus : std::uint8_t {
    ok,
    notCovered,    // more than four men on the board
    notAPosition,  // overlapping boards, a missing or extra king, a pawn on the first or
                   // eighth rank, the side not to move in check, an en passant square no
                   // double push made, a side other than white or black
};

struct EngineValue {
    ProbeStatus status = ProbeStatus::notAPosition;
    Value value;  // for the side to move, when status is ok
};

// The position of b, or a status saying why there is none. Any values are
// accepted; an en passant square where no pawn can take is dropped.
ProbeStatus positionOf(const Bitboards& b, Position& out);

// The value of b. Thread-safe; the first probe of an ending builds it (and
// what it needs) on the calling thread: call generateDepthTables at start-up
// to have them all, on as many threads as you like. Once built, a probe reads
// two bytes.
EngineValue probeBitboards(const Bitboards& b);

// The move to play in b: one that keeps the best result, the quickest to its
// next zeroing move when winning (then the quickest mate), the slowest when
// losing. False, with out untouched, when b is not covered, not a position,
// or has no legal move. value, when given, receives b's value.
bool bestMove(const Bitboards& b, Move& out, EngineValue* value = nullptr);

}  // namespace kpk
