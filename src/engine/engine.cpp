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
    Bitboard seen = b.kings;
    for (const Bitboard kind : boards) {
        if (seen & kind)
            return ProbeStatus::notAPosition;
        seen |= kind;
    }
    if ((b.whiteMen & b.blackMen) != 0 || seen != men)
        return ProbeStatus::notAPosition;
    if (std::popcount(men) > maxMen)
        return ProbeStatus::notCovered;
    if (std::popcount(b.kings & b.whiteMen) != 1 || std::popcount(b.kings & b.blackMen) != 1)
        return ProbeStatus::notAPosition;
    if ((b.sideToMove != white && b.sideToMove != black) ||
        (b.enPassant != noSquare && !isSquare(b.enPassant)))
        return ProbeStatus::notAPosition;

    Position p;
    p.sideToMove = b.sideToMove;
    p.whiteKing = std::countr_zero(b.kings & b.whiteMen);
    p.blackKing = std::countr_zero(b.kings & b.blackMen);
    for (int k = 0; k < 5; ++k)
        for (Bitboard s = boards[k]; s != 0; s &= s - 1) {
            const Square square = std::countr_zero(s);
            p.men[p.menCount++] = Man{kinds[k], (b.blackMen & bit(square)) != 0 ? black : white, square};
        }
    p.enPassant = b.enPassant;
    if (checkPosition(p) != PositionProblem::ok)
        return ProbeStatus::notAPosition;
    if (p.enPassant != noSquare) {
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
    return {ProbeStatus::ok, probeValue(p)};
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
