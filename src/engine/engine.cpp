#include "engine/engine.h"

#include <bit>

namespace kpk {

namespace {

// The kinds of men in the order of Piece, from the pawn.
constexpr Piece kinds[] = {Piece::pawn, Piece::knight, Piece::bishop, Piece::rook, Piece::queen};

}  // namespace

ProbeStatus positionOf(const Bitboards& b, Position& out) {
    const Bitboard boards[] = {b.pawns, b.knights, b.bishops, b.rooks, b.queens};
    const Bitboard men = b.whiteMen | b.blackMen;
    // Every man in one colour and one kind.
    const Bitboard minors = b.pawns | b.knights | b.bishops;
    const Bitboard overlaps = (b.whiteMen & b.blackMen) | (b.kings & (minors | b.rooks | b.queens)) |
                              (b.pawns & (b.knights | b.bishops | b.rooks | b.queens)) |
                              (b.knights & (b.bishops | b.rooks | b.queens)) |
                              (b.bishops & (b.rooks | b.queens)) | (b.rooks & b.queens);
    if (overlaps != 0 || (minors | b.rooks | b.queens | b.kings) != men)
        return ProbeStatus::notAPosition;
    if (std::popcount(men) > maxMen)
        return ProbeStatus::notCovered;
    const Bitboard whiteKing = b.kings & b.whiteMen, blackKing = b.kings & b.blackMen;
    if (std::popcount(whiteKing) != 1 || std::popcount(blackKing) != 1 || (b.sideToMove & ~1) != 0 ||
        (b.enPassant != noSquare && !isSquare(b.enPassant)) || (b.pawns & backRanks) != 0)
        return ProbeStatus::notAPosition;

    Position p;
    p.sideToMove = b.sideToMove;
    p.whiteKing = std::countr_zero(whiteKing);
    p.blackKing = std::countr_zero(blackKing);
    for (int k = 0; k < 5; ++k)
        for (Bitboard s = boards[k]; s != 0; s &= s - 1) {
            const Square square = std::countr_zero(s);
            p.men[p.menCount++] = Man{kinds[k], (b.blackMen & bit(square)) != 0 ? black : white, square};
        }
    if (areAdjacent(p.whiteKing, p.blackKing) || isAttacked(p, kingOf(p, p.sideToMove ^ 1), p.sideToMove))
        return ProbeStatus::notAPosition;
    if (b.enPassant != noSquare) {
        p.enPassant = b.enPassant;
        if (checkPosition(p) != PositionProblem::ok)
            return ProbeStatus::notAPosition;
        // Kept only where a pawn can take there.
        Move moves[maxMoves];
        const int count = legalMoves(p, moves);
        bool capture = false;
        for (int i = 0; i < count; ++i)
            capture |= moves[i].to == p.enPassant && pieceOn(p, moves[i].from) == Piece::pawn;
        if (!capture)
            p.enPassant = noSquare;
    }
    out = p;
    return ProbeStatus::ok;
}

EngineValue probeBitboards(const Bitboards& b) {
    Position p;
    const ProbeStatus status = positionOf(b, p);
    if (status != ProbeStatus::ok)
        return {status, {}};
    return {ProbeStatus::ok, p.enPassant == noSquare ? probeStored(p) : valueByMoves(p)};
}

bool bestMove(const Bitboards& b, Move& out, EngineValue* value) {
    Position p;
    const ProbeStatus status = positionOf(b, p);
    if (value != nullptr)
        *value = {status, status == ProbeStatus::ok ? probeValue(p) : Value{}};
    if (status != ProbeStatus::ok)
        return false;
    Move moves[maxMoves];
    const int count = legalMoves(p, moves);
    int best = -1;
    Value bestValue;
    int bestZ = 0;
    for (int i = 0; i < count; ++i) {
        const Value after = probeValue(play(p, moves[i]));
        const int result = -after.result;
        const int z = isZeroing(p, moves[i]) ? 1 : after.dtz + 1;
        const int bestResult = -bestValue.result;
        bool better = best < 0 || result > bestResult;
        if (!better && result == bestResult && result > 0)
            better = z < bestZ || (z == bestZ && after.dtm < bestValue.dtm);
        if (!better && result == bestResult && result < 0)
            better = z > bestZ || (z == bestZ && after.dtm > bestValue.dtm);
        if (better) {
            best = i;
            bestValue = after;
            bestZ = z;
        }
    }
    if (best < 0)
        return false;
    out = moves[best];
    return true;
}

}  // namespace kpk
