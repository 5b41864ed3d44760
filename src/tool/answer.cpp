/*
 * Turns mate depths into a full answer for one position. A value is from the view of the side to
 * move, so each step back over a move flips the sign and adds a ply. answer collects and orders
 * the moves in one of two ways, by whether castling rights remain, and then one shared loop adds
 * flags and names. loneKingMap values the same position again with the lone king on other squares.
 */
#include "tool/answer.h"

namespace kpk::probe {

namespace {

// The value for the mover of a move to a position of value after.
constexpr Dtm valueBefore(const Dtm& after) {
    if (after.result == 0)
        return Dtm{0, 0};
    return Dtm{-after.result, after.plies + 1};
}

Dtm valueWithoutMoves(const Position& p) { return inCheck(p) ? Dtm{-1, 0} : Dtm{0, 0}; }

}  // namespace

// Recurses until the rights are gone, keeping the value that betterMove prefers. A best value of
// {-1, 4} after the move, lost for the opponent, comes back as {1, 5}.
Dtm valueOf(const Position& p, CastlingRights rights) {
    if (rights == noCastling)
        return depthToMate(p);
    Move moves[maxMoves];
    const int n = legalMoves(p, rights, moves);
    if (n == 0)
        return valueWithoutMoves(p);
    Dtm best{};
    for (int i = 0; i < n; ++i) {
        const Dtm after = valueOf(play(p, moves[i]), castlingRightsAfter(p, rights, moves[i]));
        if (i == 0 || betterMove(after, best))
            best = after;
    }
    return valueBefore(best);
}

// Entries of out.moves from moveCount on are not written, so a reused out keeps old ones there.
void answer(const FenPosition& f, Answer& out) {
    const Position& p = f.position;
    int n = 0;
    if (f.castling == noCastling) {
        RankedMove ranked[maxMoves];
        n = rankedMoves(p, ranked);
        for (int i = 0; i < n; ++i) {
            out.moves[i].move = ranked[i].move;
            out.moves[i].after = ranked[i].after;
        }
        out.value = depthToMate(p);
    } else {
        Move moves[maxMoves];
        n = legalMoves(p, f.castling, moves);
        // Best first, equal values in the order of the legal moves.
        for (int i = 0; i < n; ++i) {
            const Dtm after = valueOf(play(p, moves[i]), castlingRightsAfter(p, f.castling, moves[i]));
            // Insertion into the sorted entries 0 to i - 1: each worse one shifts a slot right.
            // Flags and names wait until the order is final.
            int at = i;
            while (at > 0 && betterMove(after, out.moves[at - 1].after)) {
                out.moves[at] = out.moves[at - 1];
                --at;
            }
            out.moves[at].move = moves[i];
            out.moves[at].after = after;
        }
        out.value = n ? valueBefore(out.moves[0].after) : valueWithoutMoves(p);
    }
    out.moveCount = n;
    const bool check = inCheck(p);
    out.checkmate = n == 0 && check;
    out.stalemate = n == 0 && !check;
    out.insufficientMaterial = insufficientMaterial(p);

    for (int i = 0; i < n; ++i) {
        MoveAnswer& a = out.moves[i];
        // The castling rights can be left out here: a king that may castle may also step onto the
        // square it crosses, so hasLegalMove still finds a move.
        const Position next = play(p, a.move);
        const bool gives = inCheck(next);
        // Only a drawn position can be stalemate, which spares the search
        // for a move in most positions.
        const bool stuck = (gives || a.after.result == 0) && !hasLegalMove(next);
        a.checkmate = gives && stuck;
        a.stalemate = !gives && stuck;
        a.zeroing = isZeroing(p, a.move);
        a.insufficientMaterial = insufficientMaterial(next);
        a.uciLength = static_cast<std::uint8_t>(uciName(a.move, a.uci));
        const MoveMark mark = !gives ? MoveMark::none : stuck ? MoveMark::mate : MoveMark::check;
        a.sanLength = static_cast<std::uint8_t>(sanName(p, a.move, mark, a.san));
    }
}

void loneKingMap(const FenPosition& f, char cells[squareCount]) {
    const Position& p = f.position;
    const Side lone = loneKingSide(p);
    for (Square s = 0; s < squareCount; ++s) {
        Position q = p;
        (lone == white ? q.whiteKing : q.blackKing) = s;
        if (s == kingOf(p, lone ^ 1)) {
            cells[s] = manLetter(Piece::none, lone ^ 1);
        } else if (p.piece != Piece::none && s == p.pieceSquare) {
            cells[s] = manLetter(p.piece, p.pieceOwner);
        } else if (checkPosition(q) != PositionProblem::ok) {
            cells[s] = '.';
        } else {
            const Dtm v = valueOf(q, f.castling);
            // A loss in 0 plies is mate on the board: {-1, 0} gives '#', {-1, 6} gives '-'.
            cells[s] = v.result > 0 ? '+' : v.result == 0 ? '=' : v.plies == 0 ? '#' : '-';
        }
    }
}

}  // namespace kpk::probe
