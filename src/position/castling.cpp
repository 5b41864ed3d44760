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

bool castlingRightsPossible(const Position& p, CastlingRights rights) {
    if (rights & ~allCastling)
        return false;
    for (const CastlingRights right : everyRight) {
        if (!(rights & right))
            continue;
        const CastlingSquares s = castlingSquares(right);
        const Side side = castlingSide(right);
        if (kingOf(p, side) != s.kingFrom || p.piece != Piece::rook || p.pieceOwner != side ||
            p.pieceSquare != s.rookFrom)
            return false;
    }
    return true;
}

int legalMoves(const Position& p, CastlingRights rights, Move out[maxMoves]) {
    int n = legalMoves(p, out);
    const Square enemyKing = kingOf(p, p.sideToMove ^ 1);
    for (const CastlingRights right : everyRight) {
        if (!(rights & right) || castlingSide(right) != p.sideToMove)
            continue;
        // The king is never in check here (a lone king gives none), and the
        // only man that could stand in the way or attack the squares the king
        // crosses is the enemy king.
        const CastlingSquares s = castlingSquares(right);
        const Bitboard crossed = between(s.kingFrom, s.kingTo) | bit(s.kingTo);
        if ((between(s.kingFrom, s.rookFrom) & bit(enemyKing)) ||
            (crossed & kingReach[static_cast<std::size_t>(enemyKing)]))
            continue;
        // Insert it among the king's moves by target square.
        const Move castle{s.kingFrom, s.kingTo, Piece::none};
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
    const bool ownerMoves = p.piece == Piece::rook && p.pieceOwner == p.sideToMove;
    if (ownerMoves || isCapture(p, m))
        return noCastling;
    return rights;
}

}  // namespace kpk
