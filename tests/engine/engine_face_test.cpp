// The engine face against the independent solver: the fifty-move rule at
// its boundary, from either side's view and for either colour, in the probe
// and in the move chosen; castling rights, searched here with the solver's
// own moves; the list of men against the boards; and the results form.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "kpk_c.h"
#include "support/positions.h"
#include "support/reference_values.h"

namespace four = reference::four;
using kpk::Bitboards;
using kpk::Piece;
using kpk::Position;

namespace {

// Spreads the list of men over one board per colour and one per piece. A king sets its bit in its
// colour's board and in kings. Rights and clock are copied unchecked, so tests can pass rights
// without a rook or clocks past 100.
Bitboards boardsOf(const Position& p, kpk::CastlingRights rights = kpk::noCastling, int clock = 0) {
    Bitboards b;
    b.whiteMen = kpk::bit(p.whiteKing);
    b.blackMen = kpk::bit(p.blackKing);
    b.kings = b.whiteMen | b.blackMen;
    for (int i = 0; i < p.menCount; ++i) {
        (p.men[i].owner == kpk::white ? b.whiteMen : b.blackMen) |= kpk::bit(p.men[i].square);
        // Indexed by the number of Piece, pawn 1 to queen 5. Entry 0 is null, so each man below
        // menCount must be a real piece: Piece::none among them would be written through a null
        // pointer.
        kpk::Bitboard* kinds[] = {nullptr, &b.pawns, &b.knights, &b.bishops, &b.rooks, &b.queens};
        *kinds[static_cast<int>(p.men[i].piece)] |= kpk::bit(p.men[i].square);
    }
    b.enPassant = p.enPassant;
    b.sideToMove = p.sideToMove;
    b.castling = rights;
    b.halfmoveClock = clock;
    return b;
}

// The text for failure messages, with squares as numbers from a1 = 0 to h8 = 63. White to move
// with Ka1, Rd4 - Kh8 gives "side 0 K0 k63 Rw27". The letters follow the numbering of Piece, so
// the string has to change with it.
std::string show(const Position& p) {
    std::string s = "side " + std::to_string(p.sideToMove) + " K" + std::to_string(p.whiteKing) + " k" +
                    std::to_string(p.blackKing);
    for (int i = 0; i < p.menCount; ++i)
        s += std::string(" ") + "KPNBRQ"[static_cast<int>(p.men[i].piece)] + (p.men[i].owner ? "b" : "w") +
             std::to_string(p.men[i].square);
    return s;
}

// Every legal position of the two kings and one man, either side to move.
std::vector<Position> threeManPositions(Piece piece, kpk::Side owner) {
    std::vector<Position> out;
    // Tries all 2 * 64 * 64 * 64 = 524288 placements and leaves it to checkPosition to drop men on
    // one square, kings side by side and the like. What a test covers is therefore what
    // checkPosition accepts.
    for (int side = 0; side < 2; ++side)
        for (int wk = 0; wk < 64; ++wk)
            for (int bk = 0; bk < 64; ++bk)
                for (int s = 0; s < 64; ++s) {
                    const Position p = kpk::threeMen(side, wk, bk, piece, owner, s);
                    if (kpk::checkPosition(p) == kpk::PositionProblem::ok)
                        out.push_back(p);
                }
    return out;
}

struct ThreeMen {
    const char* name;
    Piece piece;
    kpk::Side owner;
};
// The pawn endings bring in moves that set the clock back to 0 on the way to mate, which the rook
// and queen endings have only as captures. Rook and pawn appear for both colours, so that nothing
// holds just because White is the stronger side.
constexpr ThreeMen fiftyMoveEndings[] = {
    {"KRvK", Piece::rook, kpk::white},  {"KvKR", Piece::rook, kpk::black},
    {"KPvK", Piece::pawn, kpk::white},  {"KvKP", Piece::pawn, kpk::black},
    {"KQvK", Piece::queen, kpk::white},
};

// A move's clock after it: 0 after a capture or pawn move.
int clockAfter(const Position& p, const kpk::Move& m, int clock) { return kpk::isZeroing(p, m) ? 0 : clock + 1; }

}  // namespace

// A result of DTZ d (the solver's) stands from clock 100 - d and is a draw
// from 101 - d, for the side that wins and for the side that loses, with
// either colour winning; checkmate stands at any clock.
TEST(FiftyMoveRule, TheBoundaryFromBothSides) {
    for (const ThreeMen& e : fiftyMoveEndings) {
        SCOPED_TRACE(e.name);
        long wins = 0, losses = 0;
        for (const Position& p : threeManPositions(e.piece, e.owner)) {
            const kpk::Value solved = support::referenceValue(p);
            if (solved.result == 0)
                continue;
            (solved.result > 0 ? wins : losses) += 1;
            // With a dtz of 20 these are 0, 80, 81 and 150: the result stands at 80, as 80 + 20 =
            // 100, and is a draw at 81. With checkmate, dtz 0, it stands at all of them.
            for (const int clock : {0, 100 - solved.dtz, 101 - solved.dtz, 150}) {
                // A dtz above 100 makes 100 - dtz negative, which is no clock. The drawn side of
                // the boundary is still tried at clock 0.
                if (clock < 0)
                    continue;
                const kpk::EngineValue v = kpk::probeBitboards(boardsOf(p, kpk::noCastling, clock));
                const bool stands = solved.dtz == 0 || clock + solved.dtz <= 100;
                ASSERT_EQ(v.status, kpk::ProbeStatus::ok) << show(p);
                // value keeps the result as it is without the rule, at any clock; only
                // fiftyMoveResult turns to 0. A caller that respects the rule has to read the
                // second.
                ASSERT_EQ(v.value.result, solved.result) << show(p);
                ASSERT_EQ(v.fiftyMoveResult, stands ? solved.result : 0) << show(p) << " clock " << clock;
                ASSERT_EQ(kpk::resultStands(v.value, clock), stands) << show(p) << " clock " << clock;
            }
        }
        // Both counters must move, or a solver that gave draws everywhere would let the loop pass
        // without checking anything.
        EXPECT_GT(wins, 0);
        EXPECT_GT(losses, 0);
    }
}

// From the tightest clock at which a win stands, the move chosen wins within
// the rule: the loss it leaves stands from the clock after it. From the
// loosest clock at which a loss is a draw, the move chosen keeps the draw.
// Judged by the solver's values of the positions after the moves.
TEST(FiftyMoveRule, TheMoveChosenWinsWithinTheRuleOrKeepsTheDraw) {
    for (const ThreeMen& e : fiftyMoveEndings) {
        SCOPED_TRACE(e.name);
        long checked = 0;
        for (const Position& p : threeManPositions(e.piece, e.owner)) {
            const kpk::Value solved = support::referenceValue(p);
            // Draws have no boundary, and a dtz of 0 is checkmate, where there is no move to
            // choose and bestMove could not succeed.
            if (solved.result == 0 || solved.dtz == 0)
                continue;
            // The winner gets no slack and the loser is one ply past the boundary. For a dtz of
            // 20, a win is tried at clock 80, where a quiet move must leave a dtz of 19 or less at
            // clock 81. A loss is tried at clock 81, where a quiet move must leave the opponent a
            // dtz of at least 19 at clock 82, since 82 + 19 = 101.
            const int clock = solved.result > 0 ? 100 - solved.dtz : 101 - solved.dtz;
            if (clock < 0)
                continue;
            kpk::Move m;
            kpk::EngineValue v;
            ASSERT_TRUE(kpk::bestMove(boardsOf(p, kpk::noCastling, clock), m, &v)) << show(p);
            const kpk::Value after = support::referenceValue(kpk::play(p, m));
            // A capture or pawn move starts the count again, so the position after it is judged
            // from clock 0 and its own dtz may be as high as 100.
            const int next = clockAfter(p, m, clock);
            const bool stands = after.dtz == 0 || next + after.dtz <= 100;
            // after is seen from the opponent, who is now to move, so the signs turn: a win kept
            // shows as a loss that stands, and a draw saved shows as a win that does not.
            if (solved.result > 0)
                ASSERT_TRUE(after.result < 0 && stands) << show(p) << " clock " << clock;
            else
                ASSERT_TRUE(after.result > 0 && !stands) << show(p) << " clock " << clock;
            ++checked;
        }
        EXPECT_GT(checked, 0);
    }
}

TEST(FiftyMoveRule, TheCFunctionsSayTheSame) {
    // Kb6, Qa1 - Ka8, Black to move: mated in 4 plies... as the solver says.
    Position p = kpk::threeMen(kpk::black, 41, 56, Piece::queen, kpk::white, 0);
    ASSERT_EQ(kpk::checkPosition(p), kpk::PositionProblem::ok);
    const kpk::Value solved = support::referenceValue(p);
    ASSERT_LT(solved.result, 0);
    for (const int clock : {100 - solved.dtz, 101 - solved.dtz}) {
        const Bitboards b = boardsOf(p, kpk::noCastling, clock);
        // Filled by position, so the order here must be that of the fields of kpk_position. Most
        // of them are boards of one type, and two exchanged would still compile.
        const kpk_position c{b.whiteMen, b.blackMen, b.pawns,      b.knights,    b.bishops,  b.rooks,
                             b.queens,   b.kings,    b.enPassant, b.sideToMove, b.castling, b.halfmoveClock};
        const kpk_value v = kpk_probe_position(&c);
        EXPECT_EQ(v.result, -1);
        EXPECT_EQ(v.fifty_move_result, clock + solved.dtz <= 100 ? -1 : 0);
        kpk_ranked_move moves[KPK_MAX_MOVES];
        kpk_value value;
        const int n = kpk_ranked_moves(&c, moves, &value);
        ASSERT_GT(n, 0);
        // The value that comes with the move list must agree with the single probe of the same
        // position, clock included.
        EXPECT_EQ(value.fifty_move_result, v.fifty_move_result);
        for (int i = 0; i < n; ++i) {
            const kpk::Move m{moves[i].move.from, moves[i].move.to, static_cast<Piece>(moves[i].move.promotion)};
            const kpk::Value after = support::referenceValue(kpk::play(p, m));
            // Each listed move carries the value of the position after it, from the view of the
            // side then to move. It is compared with the solver's value after replaying the move,
            // so the order of the list plays no part here.
            EXPECT_EQ(moves[i].after.dtz, after.dtz);
            // The clock differs from move to move: Kxa1 or the like gives 0, a quiet king move
            // gives clock + 1. Using the clock of the position before the move would shift the
            // boundary by one.
            const int next = clockAfter(p, m, clock);
            EXPECT_EQ(moves[i].after.fifty_move_result, after.dtz == 0 || next + after.dtz <= 100 ? after.result : 0);
        }
    }
    kpk_position negative{};
    negative.halfmove_clock = -1;
    EXPECT_EQ(kpk_probe_position(&negative).status, KPK_PROBE_NOT_A_POSITION);
}

namespace {

// ---- Castling, searched with the solver's own moves.

struct Right {
    // One right with the squares of its king and rook before and after castling. The lists empty
    // and safe differ on the queenside: b1 (1) must be empty for the rook to pass but may be
    // attacked, while e1 (4) must not be attacked but holds the king itself.
    kpk::CastlingRights bit;
    int side, kingFrom, kingTo, rookFrom, rookTo;
    std::vector<int> empty, safe;  // squares that must be empty; squares the king must not be attacked on
};
const Right rights[] = {
    {kpk::whiteKingside, four::white, 4, 6, 7, 5, {5, 6}, {4, 5, 6}},
    {kpk::whiteQueenside, four::white, 4, 2, 0, 3, {1, 2, 3}, {4, 3, 2}},
    {kpk::blackKingside, four::black, 60, 62, 63, 61, {61, 62}, {60, 61, 62}},
    {kpk::blackQueenside, four::black, 60, 58, 56, 59, {57, 58, 59}, {60, 59, 58}},
};

// Returns a reference into q, so callers can move the king by assigning to it.
int& kingOf(four::Placement& q, int side) { return side == four::white ? q.whiteKing : q.blackKing; }

bool occupied(const four::Placement& q, int s) {
    bool on = q.whiteKing == s || q.blackKing == s;
    for (int i = 0; i < q.ending.count; ++i)
        on |= q.squares[i] == s;
    return on;
}

// The king of the side to move stands on s attacked?
bool attackedOn(four::Placement q, int s) {
    // q is a copy, so the king can be put on s without touching the caller's placement. The rook
    // stays at home, as it stands when the king crosses the square.
    kingOf(q, q.side) = s;
    return four::inCheck(q);
}

// Rights after a move from from to to: a right ends when its king or rook
// moves or the rook is taken.
unsigned rightsAfter(unsigned held, int from, int to) {
    // One move can end rights of both sides: Rh1xh8, from 7 to 63, matches White's kingside by its
    // from square and Black's kingside by its to square. A king's move ends both rights of its
    // side, as they share kingFrom. No test of to against kingFrom is needed, since a king is
    // never captured.
    for (const Right& r : rights)
        if (from == r.kingFrom || from == r.rookFrom || to == r.rookFrom)
            held &= ~static_cast<unsigned>(r.bit);
    return held;
}

four::Value combine(const four::Value& best, const four::Value& v, bool first) {
    // Keeps the better of two values for the side to move: a win over a draw over a loss, then the
    // fastest win or the slowest loss. dtm and dtz are chosen separately and may come from
    // different moves: {1, 5, 3} and {1, 7, 1} give {1, 5, 1}. first takes v as it is, because the
    // starting value is a draw and would otherwise beat every loss.
    four::Value b = best;
    if (first || v.result > b.result) {
        b = v;
    } else if (v.result == b.result && v.result > 0) {
        b.dtm = std::min(b.dtm, v.dtm);
        b.dtz = std::min(b.dtz, v.dtz);
    } else if (v.result == b.result && v.result < 0) {
        b.dtm = std::max(b.dtm, v.dtm);
        b.dtz = std::max(b.dtz, v.dtz);
    }
    return b;
}

four::Value before(const four::Value& after, bool zeroing) {
    // Turns the value after a move into that move's value for the side that made it. Mate given,
    // {-1, 0, 0}, becomes {1, 1, 1}; {-1, 6, 4} becomes {1, 7, 5}, or {1, 7, 1} after a zeroing
    // move, as dtz counts only to that move. A draw keeps both distances at 0.
    if (after.result == 0)
        return {};
    return four::Value{-after.result, after.dtm + 1, zeroing ? 1 : after.dtz + 1};
}

// The value of q with the rights held, searched until none is left.
four::Value valueWithRights(const four::Placement& q, unsigned held, int* castlingMoves = nullptr) {
    // Without rights the solver's own value is the answer, and this ends the recursion. The
    // recursion is short only because a side with a right has nothing but its king and that rook:
    // each of its moves gives the right up. With another man, such as a knight, it could move back
    // and forth with the right still held and the search would not end.
    if (held == 0)
        return four::value(q);
    four::Move moves[four::maxMoves];
    const int n = four::legalMoves(q, moves);
    four::Value best;
    bool first = true;
    for (int i = 0; i < n; ++i) {
        const four::Placement next = four::play(q, moves[i]);
        bool pawn = false;
        // The squares list holds the men besides the kings, so a king's move matches none of them.
        // Promotions count as pawn moves, because the man is looked up in q, before the move.
        for (int k = 0; k < q.ending.count; ++k)
            pawn |= q.squares[k] == moves[i].from && q.ending.men[k].man == four::Man::pawn;
        // A capture shows as one man fewer after the move, which covers en passant as well.
        const bool zeroing = pawn || next.ending.count < q.ending.count;
        best = combine(best, before(valueWithRights(next, rightsAfter(held, moves[i].from, moves[i].to)), zeroing),
                       first);
        first = false;
    }
    int castles = 0;
    for (const Right& r : rights) {
        // Three reasons to pass over a right: it is not held, it is the other side's, or the king
        // is in check, out of which castling is not allowed.
        if (!(held & r.bit) || r.side != q.side || four::inCheck(q))
            continue;
        bool possible = true;
        for (const int s : r.empty)
            possible &= !occupied(q, s);
        // possible comes first, so that no attack is looked up once a square was found occupied.
        for (const int s : r.safe)
            possible = possible && !attackedOn(q, s);
        if (!possible)
            continue;
        ++castles;
        // Castling is played by hand on a copy: king and rook move together, the turn passes, and
        // any en passant square lapses. It is neither a capture nor a pawn move, so it counts as
        // not zeroing below.
        four::Placement next = q;
        kingOf(next, q.side) = r.kingTo;
        for (int k = 0; k < q.ending.count; ++k)
            if (next.squares[k] == r.rookFrom)
                next.squares[k] = r.rookTo;
        next.side ^= 1;
        next.enPassant = -1;
        best = combine(best, before(valueWithRights(next, rightsAfter(held, r.kingFrom, r.kingTo)), false), first);
        first = false;
    }
    // Counts castling moves in the position asked about only: the recursive calls leave the
    // pointer null. With no rights held the function returns before this, so the caller sets its
    // count to 0 first.
    if (castlingMoves != nullptr)
        *castlingMoves = castles;
    // No move of either kind was found, so this is checkmate or stalemate. Asking before the
    // castling loop would be too early, since first also covers the castling moves.
    if (first)
        return four::inCheck(q) ? four::Value{-1, 0, 0} : four::Value{};
    return best;
}

// One family of positions for the castling test. Each side named in held must have just its king
// and the rook of that right, or valueWithRights would not come to an end.
struct CastlingCase {
    const char* name;
    unsigned held;
    std::vector<kpk::Man> fixed;  // the men at home
    kpk::Square whiteKing, blackKing;  // -1: every square
    Piece free = Piece::none;          // a man on every square, if any
    kpk::Side freeOwner = kpk::white;
};

}  // namespace

// Every position of a few endings with rights whose king and rook are at
// home: answered with the solver's value where the rights leave it as it is,
// castlingMatters where they change it; the moves listed count castling.
TEST(CastlingRights, AnsweredWhereTheyCannotMatterRefusedWhereTheyDo) {
    const CastlingCase cases[] = {
        {"KRvK, White's kingside", kpk::whiteKingside, {{Piece::rook, kpk::white, 7}}, 4, -1},
        {"KRvK, White's queenside", kpk::whiteQueenside, {{Piece::rook, kpk::white, 0}}, 4, -1},
        {"KvKR, Black's kingside", kpk::blackKingside, {{Piece::rook, kpk::black, 63}}, -1, 60},
        {"KRvKR, White's kingside", kpk::whiteKingside, {{Piece::rook, kpk::white, 7}}, 4, -1, Piece::rook,
         kpk::black},
        {"KRvKR, both kingsides", kpk::whiteKingside | kpk::blackKingside,
         {{Piece::rook, kpk::white, 7}, {Piece::rook, kpk::black, 63}}, 4, 60},
    };
    for (const CastlingCase& c : cases) {
        SCOPED_TRACE(c.name);
        long answered = 0, refused = 0;
        for (int side = 0; side < 2; ++side)
            for (int wk = 0; wk < 64; ++wk)
                for (int bk = 0; bk < 64; ++bk)
                    for (int s = 0; s < (c.free == Piece::none ? 1 : 64); ++s) {
                        // The loops run over all squares for both kings and skip what does not
                        // fit, so a fixed king and a free one share the same code.
                        if ((c.whiteKing >= 0 && wk != c.whiteKing) || (c.blackKing >= 0 && bk != c.blackKing))
                            continue;
                        Position p;
                        p.sideToMove = side;
                        p.whiteKing = wk;
                        p.blackKing = bk;
                        // The fixed men go in first and the free man after them. Where the free
                        // man lands on an occupied square, checkPosition below drops the position.
                        for (const kpk::Man& m : c.fixed)
                            p.men[p.menCount++] = m;
                        if (c.free != Piece::none)
                            p.men[p.menCount++] = kpk::Man{c.free, c.freeOwner, s};
                        if (kpk::checkPosition(p) != kpk::PositionProblem::ok)
                            continue;
                        const auto rightsOf = static_cast<kpk::CastlingRights>(c.held);
                        int castles = 0;
                        const four::Value with = valueWithRights(support::placementOf(p), c.held, &castles);
                        const kpk::Value plain = support::referenceValue(p);
                        // A change of distance counts as well as a change of result: a mate that
                        // castling makes one move shorter already calls for castlingMatters,
                        // although the position is won either way.
                        const bool matters =
                            with.result != plain.result || with.dtm != plain.dtm || with.dtz != plain.dtz;
                        const Bitboards b = boardsOf(p, rightsOf);
                        const kpk::EngineValue v = kpk::probeBitboards(b);
                        if (matters) {
                            ASSERT_EQ(v.status, kpk::ProbeStatus::castlingMatters) << show(p);
                            ++refused;
                            continue;
                        }
                        ASSERT_EQ(v.status, kpk::ProbeStatus::ok) << show(p);
                        ASSERT_EQ(v.value.result, plain.result) << show(p);
                        ASSERT_EQ(v.value.dtm, plain.dtm) << show(p);
                        // Placed after probeBitboards, which answered ok and so has its tables at
                        // hand; a probe that never builds must then answer too.
                        ASSERT_EQ(kpk::probeNow(b).status, kpk::ProbeStatus::ok);
                        kpk::EngineMove moves[kpk::maxMoves];
                        kpk::Move legal[kpk::maxMoves];
                        // legalMoves gets a Position, which carries no castling rights, so the
                        // castling moves counted by the search are added to its number.
                        ASSERT_EQ(kpk::rankedMoves(b, moves, nullptr), kpk::legalMoves(p, legal) + castles) << show(p);
                        ++answered;
                    }
        EXPECT_GT(answered + refused, 0);
        // Without a second man the rights shorten some mates and leave
        // others as they are.
        if (c.free == Piece::none && c.fixed.size() == 1) {
            // Both outcomes must occur, so neither an engine that refuses every right nor one that
            // ignores them all could pass.
            EXPECT_GT(answered, 0);
            EXPECT_GT(refused, 0);
        }
    }
}

TEST(CastlingRights, RightsThatCannotBeSearchedOrCannotBeThere) {
    // Here the status alone is fixed and no solver value is compared: valueWithRights cannot be
    // used, as the extra man can move for ever while the right is held.
    Position withKnight;  // White: Ke1, Rh1, Nb1; Black: Ke8
    withKnight.whiteKing = 4;
    withKnight.blackKing = 60;
    withKnight.menCount = 2;
    withKnight.men[0] = kpk::Man{Piece::rook, kpk::white, 7};
    withKnight.men[1] = kpk::Man{Piece::knight, kpk::white, 1};
    Position twoRights = withKnight;  // White: Ke1, Rh1, Ra1
    twoRights.men[1] = kpk::Man{Piece::rook, kpk::white, 0};
    struct Case {
        const char* what;
        Position p;
        kpk::CastlingRights rights;
        kpk::ProbeStatus status;
    } cases[] = {
        {"a right beside another man of its side", withKnight, kpk::whiteKingside, kpk::ProbeStatus::castlingMatters},
        {"two rights of one side", twoRights, kpk::whiteKingside | kpk::whiteQueenside,
         kpk::ProbeStatus::castlingMatters},
        {"a right without its rook", withKnight, kpk::whiteQueenside, kpk::ProbeStatus::notAPosition},
        {"a right without its king", withKnight, kpk::blackKingside, kpk::ProbeStatus::notAPosition},
        {"a bit that is no right", withKnight, kpk::CastlingRights{16}, kpk::ProbeStatus::notAPosition},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bitboards b = boardsOf(c.p, c.rights);
        EXPECT_EQ(kpk::probeBitboards(b).status, c.status);
        // The probes that never build must give the same status and not notBuilt, so the rights
        // have to be judged before the question whether tables exist. tablesReady below is held to
        // the same.
        EXPECT_EQ(kpk::probeNow(b).status, c.status);
        EXPECT_EQ(kpk::probeResultNow(b).status, c.status);
        kpk::Move m;
        EXPECT_FALSE(kpk::bestMove(b, m));
        EXPECT_EQ(kpk::tablesReady(b), c.status);
    }
}

namespace {

// The men of p as a C list, in a shuffled order.
std::vector<kpk_man> menOf(const Position& p, std::mt19937& random) {
    // Piece and owner are passed on as plain numbers, which works while the KPK_ constants and the
    // C++ enums count alike. The shuffle puts the kings anywhere in the list, so the conversion
    // cannot lean on their coming first.
    std::vector<kpk_man> men = {{p.whiteKing, KPK_KING, KPK_WHITE}, {p.blackKing, KPK_KING, KPK_BLACK}};
    for (int i = 0; i < p.menCount; ++i)
        men.push_back({p.men[i].square, static_cast<int>(p.men[i].piece), p.men[i].owner});
    std::shuffle(men.begin(), men.end(), random);
    return men;
}

// Compares field by field, so padding in the struct, if there is any, has no say.
bool sameC(const kpk_value& a, const kpk_value& b) {
    return a.status == b.status && a.result == b.result && a.dtm == b.dtm && a.dtz == b.dtz &&
           a.fifty_move_result == b.fifty_move_result;
}

}  // namespace

// Every position of a few endings, every twentieth of a four-man one: the
// list of men gives the boards and the answers that the boards give.
TEST(ListOfMen, AgreesWithTheBoardsOnEveryPosition) {
    struct Ending {
        const char* name;
        Piece first, second;
        kpk::Side firstOwner, secondOwner;
    } endings[] = {
        {"KPvK", Piece::pawn, Piece::none, kpk::white, kpk::white},
        {"KvKN", Piece::knight, Piece::none, kpk::black, kpk::white},
        {"KRvKB", Piece::rook, Piece::bishop, kpk::white, kpk::black},
    };
    // A fixed seed: a failing position comes back with the same clock and order of men on the next
    // run of the same build.
    std::mt19937 random(7);
    for (const Ending& e : endings) {
        SCOPED_TRACE(e.name);
        long checked = 0;
        const int men = e.second == Piece::none ? 1 : 2;
        for (int side = 0; side < 2; ++side)
            for (int wk = 0; wk < 64; ++wk)
                for (int bk = 0; bk < 64; ++bk)
                    for (int a = 0; a < 64; ++a)
                        for (int s = 0; s < (men == 2 ? 64 : 1); s += men == 2 ? 20 : 1) {
                            Position p;
                            p.sideToMove = side;
                            p.whiteKing = wk;
                            p.blackKing = bk;
                            p.menCount = men;
                            p.men[0] = kpk::Man{e.first, e.firstOwner, a};
                            // Set in the three-man endings too, where menCount is 1 and this entry
                            // lies beyond it; boardsOf and menOf both stop at menCount.
                            p.men[1] = kpk::Man{e.second, e.secondOwner, s};
                            if (kpk::checkPosition(p) != kpk::PositionProblem::ok)
                                continue;
                            // From 0 to 119, so that clocks on both sides of the 100 of the
                            // fifty-move rule are met.
                            const int clock = static_cast<int>(random() % 120);
                            const Bitboards b = boardsOf(p, kpk::noCastling, clock);
                            const kpk_position byBoards{b.whiteMen, b.blackMen,  b.pawns,     b.knights,
                                                        b.bishops,  b.rooks,     b.queens,    b.kings,
                                                        b.enPassant, b.sideToMove, b.castling, b.halfmoveClock};
                            const std::vector<kpk_man> list = menOf(p, random);
                            kpk_position byMen;
                            ASSERT_EQ(kpk_position_of_men(&byMen, list.data(), static_cast<int>(list.size()), side,
                                                          KPK_NO_SQUARE, 0, clock),
                                      KPK_PROBE_OK);
                            // Compares all bytes. byMen starts uninitialised, so the function has
                            // to write every field, those that are 0 included.
                            ASSERT_EQ(std::memcmp(&byMen, &byBoards, sizeof byMen), 0) << show(p);
                            ASSERT_TRUE(sameC(kpk_probe_position(&byMen), kpk_probe_position(&byBoards))) << show(p);
                            ++checked;
                        }
        EXPECT_GT(checked, 0);
    }
}

TEST(ListOfMen, HostileListsGetTheirStatus) {
    const kpk_man kings[] = {{4, KPK_KING, KPK_WHITE}, {60, KPK_KING, KPK_BLACK}};
    // Errors fall into two stages. What cannot be put on the boards, such as a square of 64 or two
    // men on one square, is refused by kpk_position_of_men. What fits on the boards but is no
    // legal position, such as a missing king, passes and is refused by the probe.
    struct Case {
        const char* what;
        std::vector<kpk_man> men;
        int status;       // of kpk_position_of_men
        int probeStatus;  // of the probe of what it made, when it made one
    } cases[] = {
        {"the two kings", {kings[0], kings[1]}, KPK_PROBE_OK, KPK_PROBE_OK},
        {"no men at all", {}, KPK_PROBE_OK, KPK_PROBE_NOT_A_POSITION},
        {"one king", {kings[0]}, KPK_PROBE_OK, KPK_PROBE_NOT_A_POSITION},
        {"two white kings", {kings[0], kings[1], {20, KPK_KING, KPK_WHITE}}, KPK_PROBE_OK, KPK_PROBE_NOT_A_POSITION},
        {"two men on one square", {kings[0], kings[1], {60, KPK_ROOK, KPK_WHITE}}, KPK_PROBE_NOT_A_POSITION, -1},
        {"a square off the board", {kings[0], kings[1], {64, KPK_ROOK, KPK_WHITE}}, KPK_PROBE_NOT_A_POSITION, -1},
        {"a negative square", {kings[0], kings[1], {-1, KPK_ROOK, KPK_WHITE}}, KPK_PROBE_NOT_A_POSITION, -1},
        {"piece 0", {kings[0], kings[1], {20, 0, KPK_WHITE}}, KPK_PROBE_NOT_A_POSITION, -1},
        {"piece 7", {kings[0], kings[1], {20, 7, KPK_WHITE}}, KPK_PROBE_NOT_A_POSITION, -1},
        {"colour 2", {kings[0], kings[1], {20, KPK_ROOK, 2}}, KPK_PROBE_NOT_A_POSITION, -1},
        {"five men",
         {kings[0], kings[1], {20, KPK_ROOK, KPK_WHITE}, {21, KPK_ROOK, KPK_WHITE}, {22, KPK_ROOK, KPK_BLACK}},
         KPK_PROBE_NOT_COVERED, KPK_PROBE_NOT_COVERED},
        {"a pawn on the eighth rank", {kings[0], kings[1], {62, KPK_PAWN, KPK_WHITE}}, KPK_PROBE_OK,
         KPK_PROBE_NOT_A_POSITION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kpk_position out;
        // A known pattern, so that a refused list can be shown to have left the caller's struct as
        // it was.
        std::memset(&out, 0x5a, sizeof out);
        const kpk_position untouched = out;
        EXPECT_EQ(kpk_position_of_men(&out, c.men.data(), static_cast<int>(c.men.size()), KPK_WHITE, KPK_NO_SQUARE, 0,
                                      0),
                  c.status);
        // A probeStatus of -1 marks a list that must leave out untouched. Five men are refused as
        // well, yet the position is still probed and must be called not covered.
        if (c.probeStatus >= 0)
            EXPECT_EQ(kpk_probe_position(&out).status, c.probeStatus);
        else
            EXPECT_EQ(std::memcmp(&out, &untouched, sizeof out), 0);
    }
    // A null output, a null list with a count above 0 and a negative count are each refused before
    // anything is read through them.
    EXPECT_EQ(kpk_position_of_men(nullptr, kings, 2, KPK_WHITE, KPK_NO_SQUARE, 0, 0), KPK_PROBE_NOT_A_POSITION);
    kpk_position out;
    EXPECT_EQ(kpk_position_of_men(&out, nullptr, 2, KPK_WHITE, KPK_NO_SQUARE, 0, 0), KPK_PROBE_NOT_A_POSITION);
    EXPECT_EQ(kpk_position_of_men(&out, kings, -1, KPK_WHITE, KPK_NO_SQUARE, 0, 0), KPK_PROBE_NOT_A_POSITION);
}

// The results form of every three-man ending and of King and Rook versus
// King and Bishop: the solver's result on every position (every seventh of
// the four-man one), and notBuilt before it is ready.
TEST(ResultsForm, TheSolversResultOnEveryPosition) {
    const Position rookBishop = [] {
        Position p;
        p.whiteKing = 0;
        p.blackKing = 63;
        p.menCount = 2;
        p.men[0] = kpk::Man{Piece::rook, kpk::white, 27};
        p.men[1] = kpk::Man{Piece::bishop, kpk::black, 36};
        return p;
    }();
    // These two lines hold only while nothing in the process has built the results form of this
    // ending, so they must stay ahead of prepareTables.
    EXPECT_EQ(kpk::probeResultNow(boardsOf(rookBishop)).status, kpk::ProbeStatus::notBuilt);
    EXPECT_EQ(kpk::tablesReady(boardsOf(rookBishop), kpk::TableForm::results), kpk::ProbeStatus::notBuilt);
    ASSERT_EQ(kpk::prepareTables(boardsOf(rookBishop), 0, kpk::TableForm::results), kpk::ProbeStatus::ok);
    EXPECT_EQ(kpk::tablesReady(boardsOf(rookBishop), kpk::TableForm::results), kpk::ProbeStatus::ok);
    // The full tables made for packing are freed, and not read as the full form.
    EXPECT_EQ(kpk::probeNow(boardsOf(rookBishop)).status, kpk::ProbeStatus::notBuilt);
    long checked = 0;
    for (int side = 0; side < 2; ++side)
        for (int wk = 0; wk < 64; ++wk)
            for (int bk = 0; bk < 64; ++bk)
                for (int a = 0; a < 64; ++a)
                    for (int s = a % 7; s < 64; s += 7) {
                        Position p = rookBishop;
                        p.sideToMove = side;
                        p.whiteKing = wk;
                        p.blackKing = bk;
                        p.men[0].square = a;
                        p.men[1].square = s;
                        if (kpk::checkPosition(p) != kpk::PositionProblem::ok)
                            continue;
                        const kpk::EngineValue v = kpk::probeResultNow(boardsOf(p));
                        ASSERT_EQ(v.status, kpk::ProbeStatus::ok) << show(p);
                        ASSERT_EQ(v.value.result, support::referenceValue(p).result) << show(p);
                        // Lowering menCount drops the bishop and keeps the rook in men[0]. No
                        // tables are prepared for this ending by name: the one call above for rook
                        // against bishop must have made them readable, since a capture leads
                        // there.
                        Position less = p;  // the bishop taken: a three-man ending
                        less.menCount = 1;
                        // Checked again because the bishop may have stood between the rook and the
                        // black king: with White to move, taking it away leaves a position that
                        // cannot arise.
                        if (kpk::checkPosition(less) == kpk::PositionProblem::ok) {
                            ASSERT_EQ(kpk::probeResultNow(boardsOf(less)).value.result,
                                      support::referenceValue(less).result)
                                << show(less);
                        }
                        ++checked;
                    }
    EXPECT_GT(checked, 0);
}
