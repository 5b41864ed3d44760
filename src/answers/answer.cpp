/*
 * Turns a position into its value and a ranked list of its legal moves, and draws the map of
 * results for one king over the board. A call to answer first sees that the tables exist, then
 * values each move's resulting position, sorts, and fills one record per move. Castling rights
 * switch the values from the table path to valueOf, which the map also uses for each square.
 */
#include "answers/answer.h"

#include <algorithm>
#include <climits>

#include "engine/engine.h"
#include "engine/input.h"

namespace kpk::probe {

Value valueOf(const Position& p, CastlingRights rights) { return engine::valueWithRights(p, rights); }

// The acquire order keeps later reads of the table from moving ahead of this check.
bool tablesBuilt(const Position& p) {
    // An ending is built after every ending it needs.
    return dtm::endingTables[dtm::locate(p).ending].load(std::memory_order_acquire) != nullptr;
}

void answer(const FenPosition& f, Answer& out, unsigned threads) {
    const Position& p = f.position;
    // An ending not built yet is built now.
    prepareTables(p, threads);
    Move moves[maxMoves];
    const int n = f.castling == noCastling ? legalMoves(p, moves) : legalMoves(p, f.castling, moves);

    const std::uint8_t* stored[maxMoves];
    // Has to run before the loop below, which hands stored[i] to dtm::valueAfter.
    dtm::storedBytesAfter(p, moves, n, stored);
    out.value = f.castling == noCastling ? probeValue(p) : valueOf(p, f.castling);

    // Best first, equal values in the order of the legal moves, as
    // rankedMoves orders them; order[k] is the move at place k.
    Value after[maxMoves];
    int order[maxMoves];
    for (int i = 0; i < n; ++i) {
        after[i] = f.castling != noCastling
                       ? valueOf(play(p, moves[i]), castlingRightsAfter(p, f.castling, moves[i]))
                       : dtm::valueAfter(p, moves[i], stored[i]);
        // Insertion sort: if move 1 beats move 0 and move 2 falls between them, order grows as 0,
        // then 1 0, then 1 2 0.
        int at = i;
        while (at > 0 && betterMove(after[i], after[order[at - 1]])) {
            order[at] = order[at - 1];
            --at;
        }
        order[at] = i;
    }
    out.moveCount = n;
    const bool check = inCheck(p);
    out.checkmate = n == 0 && check;
    out.stalemate = n == 0 && !check;
    out.insufficientMaterial = insufficientMaterial(p);
    out.clock = f.halfmoveClock;
    out.fiftyMoveDraw = !resultStands(out.value, f.halfmoveClock);

    for (int k = 0; k < n; ++k) {
        // k is the rank and i the place in the legal move list; after and stored stay indexed by
        // i.
        const int i = order[k];
        MoveAnswer& a = out.moves[k];
        a.move = moves[i];
        a.after = after[i];
        const Position next = play(p, a.move);
        const bool gives = inCheck(next);
        // Checkmate and stalemate come from the tables (castling rights
        // aside, which cannot answer a check); a capture en passant is a
        // move, so a position that offers one is no stalemate.
        a.checkmate = gives && a.after.result < 0 && a.after.dtm == 0;
        // The null test comes first because a move may have no stored bytes; the byte then tells
        // stalemate from other draws.
        a.stalemate = !gives && a.after.result == 0 && stored[i] != nullptr && stored[i][1] == dtm::stalemateByte;
        const bool stuck = a.checkmate || a.stalemate;
        a.zeroing = isZeroing(p, a.move);
        // A capture lowers menCount, but a promotion keeps it and only changes the piece, so both
        // are tested.
        a.conversion = next.menCount != p.menCount || a.move.promotion != Piece::none;
        // A zeroing move restarts the clock at 0; another adds one ply, 97 becoming 98, except at
        // INT_MAX, where adding would overflow.
        a.fiftyMoveDraw = !resultStands(a.after, a.zeroing ? 0 : f.halfmoveClock + (f.halfmoveClock < INT_MAX));
        a.insufficientMaterial = insufficientMaterial(next);
        a.uciLength = static_cast<std::uint8_t>(uciName(a.move, a.uci));
        // Stalemate needs gives to be false, so stuck can only mean checkmate here.
        const MoveMark mark = !gives ? MoveMark::none : stuck ? MoveMark::mate : MoveMark::check;
        a.sanLength = static_cast<std::uint8_t>(sanName(p, a.move, mark, moves, n, a.san));
    }
}

CastlingRights mapRights(const FenPosition& f, const Position& q, Side king) {
    if (kingOf(q, king) == kingOf(f.position, king))
        return f.castling;
    const CastlingRights own = king == white ? whiteKingside | whiteQueenside : blackKingside | blackQueenside;
    CastlingRights kept = noCastling;
    // Walks the rights one bit at a time, so blackQueenside must be the highest bit.
    for (CastlingRights right = 1; right <= blackQueenside; right = static_cast<CastlingRights>(right << 1))
        if ((f.castling & right & ~own) && castlingRightsPossible(q, right))
            kept |= right;
    return kept;
}

void loneKingMap(const FenPosition& f, Side lone, char cells[squareCount]) {
    const Position& p = f.position;
    for (Square s = 0; s < squareCount; ++s) {
        Position q = p;
        (lone == white ? q.whiteKing : q.blackKing) = s;
        // Occupied squares are settled before checkPosition so that they show their man. The moved
        // king's own square is neither case and gets a result.
        if (s == kingOf(p, lone ^ 1)) {
            cells[s] = manLetter(Piece::none, lone ^ 1);
        } else if (const Man* m = manOn(p, s)) {
            cells[s] = manLetter(m->piece, m->owner);
        } else if (checkPosition(q) != PositionProblem::ok) {
            cells[s] = '.';
        } else {
            const Value v = valueOf(q, mapRights(f, q, lone));
            // A loss at depth 0 is checkmate, '#'; a loss at depth 4 is '-'.
            cells[s] = v.result > 0 ? '+' : v.result == 0 ? '=' : v.dtm == 0 ? '#' : '-';
        }
    }
}

}  // namespace kpk::probe
