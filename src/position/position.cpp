#include "position/position.h"

#include <array>
#include <bit>

namespace kpk {

namespace {

// The squares a black pawn on s attacks: diagonally down the board.
constexpr Bitboard blackPawnAttacks(Square s) {
    const Bitboard b = bit(s);
    return ((b >> northEast) & notFileH) | ((b >> northWest) & notFileA);
}

constexpr int forward(Side side) { return side == white ? north : -north; }
constexpr int pawnStartRank(Side side) { return side == white ? rank2 : rank7; }
constexpr int promotionRank(Side side) { return side == white ? rank8 : 0; }

inline constexpr std::array<Piece, 4> promotionPieces = {Piece::queen, Piece::rook, Piece::bishop,
                                                         Piece::knight};

// Appends the moves from from to each square of targets, a1 first.
int addMoves(Square from, Bitboard targets, Move* out) {
    int n = 0;
    for (; targets; targets &= targets - 1)
        out[n++] = Move{from, std::countr_zero(targets), Piece::none};
    return n;
}

int addPawnMoves(const Position& p, Bitboard kings, Move* out) {
    const Side us = p.sideToMove;
    const Square from = p.pieceSquare;
    const Square single = from + forward(us);
    if (kings & bit(single))
        return 0;
    if (rankOf(single) == promotionRank(us)) {
        for (int i = 0; i < static_cast<int>(promotionPieces.size()); ++i)
            out[i] = Move{from, single, promotionPieces[static_cast<std::size_t>(i)]};
        return static_cast<int>(promotionPieces.size());
    }
    int n = 0;
    const Square twice = single + forward(us);
    // For black the double push lands below the single one, so it comes first.
    const bool doublePush = rankOf(from) == pawnStartRank(us) && !(kings & bit(twice));
    if (doublePush && twice < single)
        out[n++] = Move{from, twice, Piece::none};
    out[n++] = Move{from, single, Piece::none};
    if (doublePush && twice > single)
        out[n++] = Move{from, twice, Piece::none};
    return n;
}

int addPieceMoves(const Position& p, Bitboard kings, Move* out) {
    if (p.piece == Piece::pawn)
        return addPawnMoves(p, kings, out);
    return addMoves(p.pieceSquare, pieceAttacks(p.piece, p.pieceOwner, p.pieceSquare, kings) & ~kings,
                    out);
}

bool validSide(Side s) { return s == white || s == black; }

}  // namespace

Bitboard pieceAttacks(Piece piece, Side owner, Square s, Bitboard occupied) {
    switch (piece) {
    case Piece::pawn: return owner == white ? pawnAttacks(s) : blackPawnAttacks(s);
    case Piece::knight: return knightReach[static_cast<std::size_t>(s)];
    case Piece::bishop: return lineAttacks(s, occupied, bishopFirstStep, stepsPerLinePiece);
    case Piece::rook: return lineAttacks(s, occupied, rookFirstStep, stepsPerLinePiece);
    case Piece::queen: return lineAttacks(s, occupied, rookFirstStep, 2 * stepsPerLinePiece);
    case Piece::none: break;
    }
    return 0;
}

PositionProblem checkPosition(const Position& p) {
    const bool hasPiece = p.piece != Piece::none;
    if (!validSide(p.sideToMove) || (hasPiece && !validSide(p.pieceOwner)))
        return PositionProblem::badSide;
    if (p.piece > Piece::queen)
        return PositionProblem::badPiece;
    if (!isSquare(p.whiteKing) || !isSquare(p.blackKing) || (hasPiece && !isSquare(p.pieceSquare)))
        return PositionProblem::offBoard;
    if (p.whiteKing == p.blackKing ||
        (hasPiece && (p.pieceSquare == p.whiteKing || p.pieceSquare == p.blackKing)))
        return PositionProblem::sharedSquare;
    if (areAdjacent(p.whiteKing, p.blackKing))
        return PositionProblem::kingsAdjacent;
    if (p.piece == Piece::pawn && (rankOf(p.pieceSquare) == 0 || rankOf(p.pieceSquare) == rank8))
        return PositionProblem::pawnOnBackRank;
    if (hasPiece && p.pieceOwner == p.sideToMove) {
        const Bitboard kings = bit(p.whiteKing) | bit(p.blackKing);
        if (pieceAttacks(p.piece, p.pieceOwner, p.pieceSquare, kings) &
            bit(kingOf(p, p.sideToMove ^ 1)))
            return PositionProblem::sideNotToMoveInCheck;
    }
    return PositionProblem::ok;
}

bool inCheck(const Position& p) {
    if (p.piece == Piece::none || p.pieceOwner == p.sideToMove)
        return false;  // a lone king never gives check
    const Bitboard kings = bit(p.whiteKing) | bit(p.blackKing);
    return (pieceAttacks(p.piece, p.pieceOwner, p.pieceSquare, kings) &
            bit(kingOf(p, p.sideToMove))) != 0;
}

int legalMoves(const Position& p, Move out[maxMoves]) {
    const Side us = p.sideToMove;
    const Square ourKing = kingOf(p, us);
    const Square theirKing = kingOf(p, us ^ 1);
    const bool hasPiece = p.piece != Piece::none;
    const bool ourPiece = hasPiece && p.pieceOwner == us;
    const Bitboard kings = bit(ourKing) | bit(theirKing);

    Bitboard kingTargets = kingReach[static_cast<std::size_t>(ourKing)] &
                           ~kingReach[static_cast<std::size_t>(theirKing)];
    if (ourPiece) {
        kingTargets &= ~bit(p.pieceSquare);
    } else if (hasPiece) {
        // Our king is lifted off the board: a slider's line runs on through
        // the square it leaves. The piece may be taken unless their king
        // guards it, and their king's reach is already excluded.
        kingTargets &= ~pieceAttacks(p.piece, p.pieceOwner, p.pieceSquare, bit(theirKing));
    }

    int n = 0;
    if (ourPiece && p.pieceSquare < ourKing) {
        n += addPieceMoves(p, kings, out);
        n += addMoves(ourKing, kingTargets, out + n);
    } else {
        n += addMoves(ourKing, kingTargets, out);
        if (ourPiece)
            n += addPieceMoves(p, kings, out + n);
    }
    return n;
}

bool hasLegalMove(const Position& p) {
    Move moves[maxMoves];
    const Side us = p.sideToMove;
    const Square ourKing = kingOf(p, us);
    const Square theirKing = kingOf(p, us ^ 1);
    Bitboard kingTargets = kingReach[static_cast<std::size_t>(ourKing)] &
                           ~kingReach[static_cast<std::size_t>(theirKing)];
    if (p.piece == Piece::none)
        return kingTargets != 0;
    if (p.pieceOwner != us)
        return (kingTargets & ~pieceAttacks(p.piece, p.pieceOwner, p.pieceSquare, bit(theirKing))) != 0;
    if (kingTargets & ~bit(p.pieceSquare))
        return true;
    return addPieceMoves(p, bit(ourKing) | bit(theirKing), moves) != 0;
}

Position play(const Position& p, const Move& m) {
    Position next = p;
    const Side us = p.sideToMove;
    if (m.from == kingOf(p, us)) {
        (us == white ? next.whiteKing : next.blackKing) = m.to;
        // Castling: the rook jumps to the square the king crossed.
        const int files = fileOf(m.to) - fileOf(m.from);
        if (files == 2 || files == -2)
            next.pieceSquare = m.from + files / 2;
        else if (p.piece != Piece::none && p.pieceOwner != us && p.pieceSquare == m.to) {
            next.piece = Piece::none;
            next.pieceOwner = white;
            next.pieceSquare = 0;
        }
    } else {
        next.pieceSquare = m.to;
        if (m.promotion != Piece::none)
            next.piece = m.promotion;
    }
    next.sideToMove = us ^ 1;
    return next;
}

bool isCapture(const Position& p, const Move& m) {
    return p.piece != Piece::none && p.pieceOwner != p.sideToMove && m.to == p.pieceSquare;
}

bool isZeroing(const Position& p, const Move& m) {
    return isCapture(p, m) ||
           (p.piece == Piece::pawn && p.pieceOwner == p.sideToMove && m.from == p.pieceSquare);
}

}  // namespace kpk
