#pragma once

// The probe an engine calls from its search: a position as engines hold it,
// in 64-bit boards, answered with the result, the depth to mate and the DTZ,
// and whether the fifty-move rule lets the result stand; many positions in
// one call; the move to play at the root and every move ranked. Probes that
// never build, and builds on background threads (background.h); the results
// alone in a quarter of the memory (results.h); tables kept in a folder
// between runs (cache.h).

#include <cstddef>
#include <cstdint>

#include "../cache/cache.h"
#include "../cache/table_file.h"
#include "../dtm/dtm.h"
#include "../position/castling.h"
#include "../position/position.h"

namespace kpk {

// A position as engines hold it: the squares of each colour's men (kings
// included) and of each kind of man, bit n for square n (a1 = 0, b1 = 1,
// ..., h8 = 63), the castling rights, and the halfmove clock.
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
    CastlingRights castling = noCastling;  // whiteKingside | ... (castling.h)
    int halfmoveClock = 0;                 // plies since the last capture or pawn move
};

enum class ProbeStatus : std::uint8_t {
    ok,
    notCovered,    // more than four men on the board
    notAPosition,  // overlapping boards, a missing or extra king, a pawn on the first or
                   // eighth rank, the side not to move in check, an en passant square no
                   // double push made, a side other than white or black, a castling right
                   // whose king or rook is not on its original square, a negative clock
    notBuilt,      // the tables it needs are not ready (the probes that never build), or
                   // could not be built (the C functions, where a build fails)
    castlingMatters,  // castling rights that may change the answer (see castlingMatters)
};

struct EngineValue {
    ProbeStatus status = ProbeStatus::notAPosition;
    Value value;  // for the side to move, when status is ok; the fifty-move rule aside
    // The result once the fifty-move rule is counted from the halfmove clock:
    // value.result where it stands, 0 where the rule turns it into a draw.
    int fiftyMoveResult = 0;
};

// The fifty-move rule: a result decided in d plies to the next capture,
// pawn move or mate (the DTZ, that move counted) stands from a halfmove
// clock of h plies when h + d <= 100, so that the move that zeroes the
// clock (or mates) is made before either side can claim the draw. Where
// h + d > 100 the side that would lose claims it first: a draw. A position
// that is checkmate is lost whatever the clock. (Every win of up to four men
// has a DTZ of at most 100 plies, so a win that stands now stands after its
// next zeroing move too.)
//
// Both without a branch on the value, which a probe reads from memory: a
// branch on it, mispredicted, would hold the next probe's work until that
// read is done.
constexpr bool resultStands(const Value& v, int halfmoveClock) {
    return static_cast<bool>(static_cast<int>(v.result == 0) | static_cast<int>(v.dtz == 0) |
                             static_cast<int>(halfmoveClock <= 100 - v.dtz));
}
constexpr int fiftyMoveResult(const Value& v, int halfmoveClock) {
    return v.result & -static_cast<int>(resultStands(v, halfmoveClock));
}

// The position of b, without its castling rights and clock, or a status
// saying why there is none. Any values are accepted; an en passant square
// where no pawn can take is dropped.
ProbeStatus positionOf(const Bitboards& b, Position& out);

// Castling rights change an answer of the tables, which hold none, when the
// value with them differs from the value without: the rights are searched
// until they are spent where every move of their side spends one (one
// right, and no man of that side but its king and rook); anywhere else they
// may matter, and are not searched. Rights that do not change the value are
// answered; the moves listed (bestMove, rankedMoves) then include castling.

// The value of b. Thread-safe; an ending not built yet is built (or mapped
// from the folder of table files) on the calling thread first, with what it
// needs: call prepareTables or startBuilding at start-up to have them
// ready. Once built, a probe reads two bytes. Throws BuildError where a
// build fails.
EngineValue probeBitboards(const Bitboards& b);

// The values of count positions, out[i] that of boards[i], each as
// probeBitboards gives it: for many positions at once, as a node's moves in
// a search or a tool's list. A probe of one random position waits for its
// read from memory; here the places of 32 positions are found first and
// their reads asked of memory together, the next 32 found while those come,
// so that the reads overlap: several times quicker a position over tables
// far larger than the caches. Thread-safe; throws BuildError where a build
// fails.
void probeMany(const Bitboards* boards, std::size_t count, EngineValue* out);

// The move to play in b: one that keeps the best result, the quickest to its
// next zeroing move when winning (then the quickest mate), the slowest when
// losing; so from a clock where the win stands it wins within the
// fifty-move rule, and from one where the loss is a draw by the rule, it
// keeps the draw. False, with out untouched, when b is not covered, not a
// position, its castling rights may matter, or it has no legal move. value,
// when given, receives b's value. Builds as probeBitboards does.
bool bestMove(const Bitboards& b, Move& out, EngineValue* value = nullptr);

// A move and the value after it, for the side to move there, and that
// side's fifty-move result from the clock after the move (0 after a capture
// or pawn move).
struct EngineMove {
    Move move;
    EngineValue after;
};

// Every legal move of b (castling included where the rights do not matter),
// best first in the order of rankedMoves (dtm.h). Returns their number, 0
// when b has none or value->status is not ok; value, when given, receives
// b's value. Builds as probeBitboards does.
int rankedMoves(const Bitboards& b, EngineMove out[maxMoves], EngineValue* value = nullptr);

}  // namespace kpk

#include "background.h"
#include "results.h"
