#include "engine/engine.h"

#include <bit>

#include "engine/input.h"
#include "engine/supply.h"

namespace kpk {

namespace {

// The kinds of men in the order of Piece, from the pawn.
constexpr Piece kinds[] = {Piece::pawn, Piece::knight, Piece::bishop, Piece::rook, Piece::queen};

// The value for the mover of a move to a position of value after.
Value valueBefore(const Position& p, const Move& m, const Value& after) {
    if (after.result == 0)
        return Value{};
    return Value{-after.result, after.dtm + 1, isZeroing(p, m) ? 1 : after.dtz + 1};
}

// The best of the values a position's moves lead to, for the mover: the
// result, then the quickest mate and DTZ for a win, the longest for a loss.
void keepBest(Value& best, const Value& v, bool first) {
    if (first || v.result > best.result) {
        best = v;
    } else if (v.result == best.result && v.result > 0) {
        best.dtm = std::min(best.dtm, v.dtm);
        best.dtz = std::min(best.dtz, v.dtz);
    } else if (v.result == best.result && v.result < 0) {
        best.dtm = std::max(best.dtm, v.dtm);
        best.dtz = std::max(best.dtz, v.dtz);
    }
}

bool same(const Value& a, const Value& b) { return a.result == b.result && a.dtm == b.dtm && a.dtz == b.dtz; }

// Makes the full tables of p's ending ready for the engine face, building
// them on the calling thread where they are not.
void ensureFull(const Position& p) {
    const int e = dtm::findPlace(p).ending;
    if (!supply::fullReady(e)) [[unlikely]]
        supply::prepareFull(e, 1);
}

// The value of in, whose ending's full tables are ready.
EngineValue valueOfReady(const engine::Input& in) {
    const Value plain = probeValue(in.position);
    if (in.rights != noCastling && !same(engine::valueWithRights(in.position, in.rights), plain))
        return {ProbeStatus::castlingMatters, {}, 0};
    return {ProbeStatus::ok, plain, fiftyMoveResult(plain, in.clock)};
}

// The value of in at its place, found in full tables that are ready: the
// lookup itself, but for an en passant square or castling rights.
EngineValue valueAt(const engine::Input& in, const std::uint8_t* tables, std::uint32_t index) {
    if (in.position.enPassant != noSquare || in.rights != noCastling) [[unlikely]]
        return valueOfReady(in);
    const std::uint8_t* bytes = tables + 2 * std::size_t{index};
    const Value v = dtm::valueOfBytes(bytes[0], bytes[1]);
    return {ProbeStatus::ok, v, fiftyMoveResult(v, in.clock)};
}

// b decoded into in, its ending's full tables made ready and its value
// given to value (when not null), as the root's calls begin; the status.
ProbeStatus rootValue(const Bitboards& b, engine::Input& in, EngineValue* value) {
    EngineValue v{engine::decode(b, in), {}, 0};
    if (v.status == ProbeStatus::ok) {
        ensureFull(in.position);
        v = valueOfReady(in);
    }
    if (value != nullptr)
        *value = v;
    return v.status;
}

// Every legal move of in (whose ending's tables are ready) with the value
// after it, in the order of legalMoves.
int movesWithValues(const engine::Input& in, EngineMove out[maxMoves]) {
    Move moves[maxMoves];
    const Position& p = in.position;
    const int n = in.rights == noCastling ? legalMoves(p, moves) : legalMoves(p, in.rights, moves);
    for (int i = 0; i < n; ++i) {
        const Position next = play(p, moves[i]);
        const Value after = in.rights == noCastling
                                ? probeValue(next)
                                : engine::valueWithRights(next, castlingRightsAfter(p, in.rights, moves[i]));
        const int clock = isZeroing(p, moves[i]) ? 0 : in.clock + 1;
        out[i] = EngineMove{moves[i], {ProbeStatus::ok, after, fiftyMoveResult(after, clock)}};
    }
    return n;
}

}  // namespace

namespace engine {

Value valueWithRights(const Position& p, CastlingRights rights) {
    if (rights == noCastling)
        return probeValue(p);
    Move moves[maxMoves];
    const int n = legalMoves(p, rights, moves);
    if (n == 0)
        return inCheck(p) ? Value{-1, 0, 0} : Value{};
    Value best{};
    for (int i = 0; i < n; ++i) {
        const Value after = valueWithRights(play(p, moves[i]), castlingRightsAfter(p, rights, moves[i]));
        keepBest(best, valueBefore(p, moves[i], after), i == 0);
    }
    return best;
}

ProbeStatus decode(const Bitboards& b, Input& out) {
    Position p;
    const ProbeStatus status = positionOf(b, p);
    if (status != ProbeStatus::ok)
        return status;
    if (b.halfmoveClock < 0 || !castlingRightsPossible(p, b.castling))
        return ProbeStatus::notAPosition;
    if (!castlingRightsSearchable(p, b.castling))
        return ProbeStatus::castlingMatters;
    out = Input{p, b.castling, b.halfmoveClock};
    return ProbeStatus::ok;
}

}  // namespace engine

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
    if (popCount(men) > maxMen)
        return ProbeStatus::notCovered;
    const Bitboard whiteKing = b.kings & b.whiteMen, blackKing = b.kings & b.blackMen;
    if (popCount(whiteKing) != 1 || popCount(blackKing) != 1 || (b.sideToMove & ~1) != 0 ||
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
    engine::Input in;
    const ProbeStatus status = engine::decode(b, in);
    if (status != ProbeStatus::ok)
        return {status, {}, 0};
    // The place found once, for the tables' readiness and the lookup.
    const dtm::Located at = dtm::findPlace(in.position);
    const std::uint8_t* tables = supply::fullTables(at.ending);
    if (tables == nullptr) [[unlikely]] {
        supply::prepareFull(at.ending, 1);
        return valueOfReady(in);
    }
    return valueAt(in, tables, at.index);
}

EngineValue probeNow(const Bitboards& b) {
    engine::Input in;
    const ProbeStatus status = engine::decode(b, in);
    if (status != ProbeStatus::ok)
        return {status, {}, 0};
    const dtm::Located at = dtm::findPlace(in.position);
    const std::uint8_t* tables = supply::fullTables(at.ending);
    if (tables == nullptr)
        return {ProbeStatus::notBuilt, {}, 0};
    return valueAt(in, tables, at.index);
}

bool bestMove(const Bitboards& b, Move& out, EngineValue* value) {
    engine::Input in;
    if (rootValue(b, in, value) != ProbeStatus::ok)
        return false;
    EngineMove moves[maxMoves];
    const int count = movesWithValues(in, moves);
    int best = -1;
    Value bestValue;
    int bestZ = 0;
    for (int i = 0; i < count; ++i) {
        const Value after = moves[i].after.value;
        const int result = -after.result;
        const int z = isZeroing(in.position, moves[i].move) ? 1 : after.dtz + 1;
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
    out = moves[best].move;
    return true;
}

int rankedMoves(const Bitboards& b, EngineMove out[maxMoves], EngineValue* value) {
    engine::Input in;
    if (rootValue(b, in, value) != ProbeStatus::ok)
        return 0;
    EngineMove moves[maxMoves];
    const int n = movesWithValues(in, moves);
    for (int i = 0; i < n; ++i) {
        // Insertion keeps moves of equal value in the order of legalMoves.
        int j = i;
        for (; j > 0 && betterMove(moves[i].after.value, out[j - 1].after.value); --j)
            out[j] = out[j - 1];
        out[j] = moves[i];
    }
    return n;
}

}  // namespace kpk
