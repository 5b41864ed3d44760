// Positions with an en passant square, which the solver's placements and the
// library's tables do not hold: every position of every pawn ending in
// which the side to move may take en passant, against the solver searched
// one ply (its own moves, the capture among them), through probeValue, the
// engine probe and its C face.

#include <cstdlib>

#include "engine/engine.h"
#include "kpk_c.h"
#include "proof/proof.h"

namespace {

using namespace proof;

kpk::Bitboards boardsOf(const kpk::Position& p) {
    kpk::Bitboards b;
    b.whiteMen = kpk::bit(p.whiteKing);
    b.blackMen = kpk::bit(p.blackKing);
    b.kings = b.whiteMen | b.blackMen;
    for (int i = 0; i < p.menCount; ++i) {
        const kpk::Man& m = p.men[i];
        (m.owner == kpk::white ? b.whiteMen : b.blackMen) |= kpk::bit(m.square);
        kpk::Bitboard* kinds[] = {&b.pawns, &b.knights, &b.bishops, &b.rooks, &b.queens};
        *kinds[static_cast<int>(m.piece) - 1] |= kpk::bit(m.square);
    }
    b.enPassant = p.enPassant;
    b.sideToMove = p.sideToMove;
    return b;
}

kpk_position cOf(const kpk::Bitboards& b) {
    return kpk_position{b.whiteMen, b.blackMen, b.pawns, b.knights,   b.bishops,
                        b.rooks,    b.queens,   b.kings, b.enPassant, b.sideToMove, 0, 0};
}

bool same(const kpk::Value& v, const ref::Value& expected) {
    return v.result == expected.result && v.dtm == expected.dtm && v.dtz == expected.dtz;
}

// The index of the pawn of side s among the ending's men, or -1.
int pawnOf(const ref::Ending& e, int side) {
    for (int i = 0; i < e.count; ++i)
        if (e.men[i].man == ref::Man::pawn && e.men[i].owner == side)
            return i;
    return -1;
}

// Whether the solver lets the pawn on square from take en passant in p.
bool mayTakeEnPassant(const ref::Placement& p, int from) {
    ref::Move moves[ref::maxMoves];
    const int count = ref::legalMoves(p, moves);
    for (int i = 0; i < count; ++i)
        if (moves[i].from == from && moves[i].to == p.enPassant)
            return true;
    return false;
}

}  // namespace

TEST(EnPassant, EveryPositionWhereTheCaptureIsLegal) {
    buildTables(provedEndings());
    long pawnEndings = 0;
    for (const ref::Ending& e : provedEndings()) {
        if (pawnOf(e, ref::white) < 0 || pawnOf(e, ref::black) < 0)
            continue;
        ++pawnEndings;
        SCOPED_TRACE(ref::name(e));
        ref::solve(e);
        Failures failures;
        long compared = 0, changed = 0, resultChanged = 0;
        for (int side = ref::white; side <= ref::black; ++side) {
            // The pawn of the side not to move has just pushed two squares;
            // a pawn of the side to move stands beside it.
            const int pusher = pawnOf(e, side ^ 1), taker = pawnOf(e, side);
            const int pushedRank = side == ref::white ? 4 : 3;
            for (int file = 0; file < 8; ++file)
                for (const int beside : {file - 1, file + 1}) {
                    if (beside < 0 || beside > 7)
                        continue;
                    for (int wk = 0; wk < 64; ++wk)
                        for (int bk = 0; bk < 64; ++bk) {
                            ref::Placement p;
                            p.ending = e;
                            p.side = side;
                            p.whiteKing = wk;
                            p.blackKing = bk;
                            p.squares[pusher] = pushedRank * 8 + file;
                            p.squares[taker] = pushedRank * 8 + beside;
                            p.enPassant = p.squares[pusher] + (side == ref::white ? 8 : -8);
                            if (!ref::isLegal(p) || !mayTakeEnPassant(p, p.squares[taker]))
                                continue;
                            const kpk::Position q = toLibrary(p);
                            // The solver does not ask whether the pawn, on
                            // its first square, gave check to the king now to
                            // move: such a position cannot come from a game,
                            // and checkPosition refuses it.
                            const int start = p.enPassant + (side == ref::white ? 8 : -8);
                            const int mover = side == ref::white ? wk : bk;
                            const bool checked = mover / 8 == start / 8 + (side == ref::white ? -1 : 1) &&
                                                 std::abs(start % 8 - mover % 8) == 1;
                            if (kpk::checkPosition(q) != kpk::PositionProblem::ok) {
                                if (!checked)
                                    failures.add(q, "refused by checkPosition");
                                continue;
                            }
                            if (checked)
                                failures.add(q, "accepted by checkPosition after a push out of check");
                            ++compared;
                            const ref::Value expected = ref::value(p);
                            ref::Placement without = p;
                            without.enPassant = -1;
                            const ref::Value stored = ref::value(without);
                            changed += stored.result != expected.result || stored.dtm != expected.dtm ||
                                       stored.dtz != expected.dtz;
                            resultChanged += stored.result != expected.result;
                            const kpk::Value v = kpk::probeValue(q);
                            if (!same(v, expected))
                                failures.add(q, "probeValue " + show(v) + ", reference " + show(expected));
                            const kpk::Bitboards b = boardsOf(q);
                            const kpk::EngineValue engine = kpk::probeBitboards(b);
                            if (engine.status != kpk::ProbeStatus::ok || !same(engine.value, expected))
                                failures.add(q, "probeBitboards " + show(engine.value) + ", reference " +
                                                    show(expected));
                            const kpk_position c = cOf(b);
                            const kpk_value cv = kpk_probe_position(&c);
                            if (cv.status != KPK_PROBE_OK || !same(kpk::Value{cv.result, cv.dtm, cv.dtz}, expected))
                                failures.add(q, "kpk_probe_position " + show(cv.result, cv.dtm, cv.dtz) +
                                                    ", reference " + show(expected));
                        }
                }
        }
        // Both kinds are among them: positions whose result the capture
        // changes, and positions whose result it does not.
        EXPECT_GT(resultChanged, 0);
        EXPECT_GT(compared - resultChanged, 0);
        // King and Pawn versus King and Pawn has 42,366 such positions a side
        // to move; the capture changes the value of 31,742 of them.
        if (ref::name(e) == "KPvKP") {
            EXPECT_EQ(compared, 2 * 42366);
            EXPECT_EQ(changed, 2 * 31742);
        }
        EXPECT_EQ(failures.count(), 0) << failures.report();
    }
    if (pawnEndings == 0)
        GTEST_SKIP() << "no proved ending has a pawn of each colour";
}
