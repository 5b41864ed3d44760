/*
 * Generates castling moves and keeps track of which rights remain. castlingSquares supplies the
 * squares for the home-square check, the move generator and the update after a move. The generator
 * looks only at emptiness and attacks, so it relies on castlingRightsPossible having confirmed
 * that king and rook are at home.
 */
#include "position/castling.h"

#include <array>

namespace kpk {

namespace {

inline constexpr std::array<CastlingRights, 4> everyRight = {whiteKingside, whiteQueenside,
                                                             blackKingside, blackQueenside};

constexpr Square e1 = makeSquare(4, 0);
constexpr Square e8 = makeSquare(4, rank8);

// The squares strictly between a and b on one rank.
constexpr Bitboard between(Square a, Square b) {
    // Both ends are left out and the order of a and b does not matter: e1 and a1 give b1, c1 and
    // d1.
    Bitboard squares = 0;
    for (Square s = (a < b ? a : b) + 1; s < (a < b ? b : a); ++s)
        squares |= bit(s);
    return squares;
}

}  // namespace

CastlingSquares castlingSquares(CastlingRights right) {
    switch (right) {
    case whiteKingside: return {e1, e1 + 2, makeSquare(fileH, 0), e1 + 1};
    case whiteQueenside: return {e1, e1 - 2, makeSquare(fileA, 0), e1 - 1};
    case blackKingside: return {e8, e8 + 2, makeSquare(fileH, rank8), e8 + 1};
    default: return {e8, e8 - 2, makeSquare(fileA, rank8), e8 - 1};
    }
}

bool castlingRightsSearchable(const Position& p, CastlingRights rights) {
    for (const Side holder : {white, black}) {
        const CastlingRights own = rights & (holder == white ? whiteKingside | whiteQueenside
                                                             : blackKingside | blackQueenside);
        int men = 0;
        for (int i = 0; i < p.menCount; ++i)
            men += p.men[i].owner == holder;
        // men counts what the holder has beside the king, so a white rook and pawn give 2 and
        // refuse the right; the other side's men do not matter.
        if (own != noCastling && (own == (whiteKingside | whiteQueenside) ||
                                  own == (blackKingside | blackQueenside) || men != 1))
            return false;
    }
    return true;
}

bool castlingRightsPossible(const Position& p, CastlingRights rights) {
    if (rights & ~allCastling)
        return false;
    for (const CastlingRights right : everyRight) {
        if (!(rights & right))
            continue;
        const CastlingSquares s = castlingSquares(right);
        const Side side = castlingSide(right);
        const Man* rook = manOn(p, s.rookFrom);
        if (kingOf(p, side) != s.kingFrom || rook == nullptr || rook->piece != Piece::rook ||
            rook->owner != side)
            return false;
    }
    return true;
}

int legalMoves(const Position& p, CastlingRights rights, Move out[maxMoves]) {
    int n = legalMoves(p, out);
    const Side us = p.sideToMove;
    if (inCheck(p))
        return n;
    const Bitboard occupied = occupiedSquares(p);
    for (const CastlingRights right : everyRight) {
        if (!(rights & right) || castlingSide(right) != us)
            continue;
        // The squares between king and rook empty; the squares the king
        // crosses and lands on not attacked.
        const CastlingSquares s = castlingSquares(right);
        // Queenside this includes b1 or b8, which must be empty although the king does not cross
        // it; the attack test below therefore leaves it out.
        if (between(s.kingFrom, s.rookFrom) & occupied)
            continue;
        if (isAttacked(p, s.rookTo, us ^ 1) || isAttacked(p, s.kingTo, us ^ 1))
            continue;
        // Insert it among the king's moves by target square.
        const Move castle{s.kingFrom, s.kingTo, Piece::none};
        // This needs out sorted by from, then to. Larger entries shift up one place, so e1c1 lands
        // before e1d1, and e1g1 after e1f1.
        int at = n;
        while (at > 0 && (out[at - 1].from > castle.from ||
                          (out[at - 1].from == castle.from && out[at - 1].to > castle.to))) {
            out[at] = out[at - 1];
            --at;
        }
        out[at] = castle;
        ++n;
    }
    return n;
}

CastlingRights castlingRightsAfter(const Position& p, CastlingRights rights, const Move& m) {
    // A right ends when its king or rook moves, or the rook is taken.
    for (const CastlingRights right : everyRight) {
        const CastlingSquares s = castlingSquares(right);
        // One move can end two rights: a rook going from a1 to a8 leaves one rook square and lands
        // on the other, which clears both queenside rights.
        if (m.from == s.kingFrom || m.from == s.rookFrom || m.to == s.rookFrom)
            rights &= static_cast<CastlingRights>(~right);
    }
    (void)p;
    return rights;
}

}  // namespace kpk
