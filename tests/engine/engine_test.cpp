// The engine probe against the position interface: every legal position of
// several endings, either colour holding the men, given as 64-bit boards;
// hostile boards; en passant squares where no pawn can take; the move it
// chooses; and the same functions called from C.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <atomic>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "dtm/dtm.h"
#include "engine/engine.h"
#include "kpk_c.h"
#include "position/position.h"
#include "support/reference_values.h"

extern "C" {
void c_probe_all(const kpk_position* positions, int count, kpk_value* values, kpk_move* moves,
                 kpk_value* move_values, int* found);
kpk_value c_probe_null(int* found);
int c_best_move_without_outputs(const kpk_position* position);
void c_engine_face(kpk_value out[6], int statuses[4]);
void c_probe_many(const kpk_position* positions, size_t count, kpk_value* values, kpk_value* now_values);
}

namespace {

using kpk::Bitboard;
using kpk::Piece;
using kpk::Position;

Bitboard& boardOf(kpk::Bitboards& b, Piece piece) {
    switch (piece) {
    case Piece::pawn: return b.pawns;
    case Piece::knight: return b.knights;
    case Piece::bishop: return b.bishops;
    case Piece::rook: return b.rooks;
    case Piece::queen: return b.queens;
    case Piece::none: break;
    }
    return b.kings;
}

kpk::Bitboards boardsOf(const Position& p) {
    kpk::Bitboards b;
    b.whiteMen = kpk::bit(p.whiteKing);
    b.blackMen = kpk::bit(p.blackKing);
    b.kings = b.whiteMen | b.blackMen;
    for (int i = 0; i < p.menCount; ++i) {
        (p.men[i].owner == kpk::white ? b.whiteMen : b.blackMen) |= kpk::bit(p.men[i].square);
        boardOf(b, p.men[i].piece) |= kpk::bit(p.men[i].square);
    }
    b.enPassant = p.enPassant;
    b.sideToMove = p.sideToMove;
    return b;
}

kpk_position cOf(const kpk::Bitboards& b) {
    return kpk_position{b.whiteMen, b.blackMen, b.pawns,      b.knights,    b.bishops,  b.rooks,
                        b.queens,   b.kings,    b.enPassant, b.sideToMove, b.castling, b.halfmoveClock};
}

bool same(const kpk::Value& a, const kpk::Value& b) {
    return a.result == b.result && a.dtm == b.dtm && a.dtz == b.dtz;
}

std::string show(const Position& p) {
    std::ostringstream s;
    s << "side " << p.sideToMove << " K" << p.whiteKing << " k" << p.blackKing;
    for (int i = 0; i < p.menCount; ++i)
        s << " " << "KPNBRQ"[static_cast<int>(p.men[i].piece)] << (p.men[i].owner ? "b" : "w") << p.men[i].square;
    s << " ep " << p.enPassant;
    return s.str();
}

// The plies to the next zeroing move (or mate) that move m of p starts, and
// the value after it.
int zeroingPlies(const Position& p, const kpk::Move& m) {
    return kpk::isZeroing(p, m) ? 1 : kpk::probeValue(kpk::play(p, m)).dtz + 1;
}

// What bestMove must answer in p: a legal move whose result is p's, the
// fewest plies to zeroing among the winning moves, the most among the losing
// ones.
void checkBestMove(const Position& p, const kpk::Value& value, std::atomic<long>& failures,
                   std::string& first, std::mutex& lock) {
    kpk::Move chosen;
    kpk::EngineValue given;
    const bool found = kpk::bestMove(boardsOf(p), chosen, &given);
    kpk::Move moves[kpk::maxMoves];
    const int count = kpk::legalMoves(p, moves);
    bool ok = found == (count > 0) && given.status == kpk::ProbeStatus::ok && same(given.value, value);
    if (ok && found) {
        const int index = static_cast<int>(
            std::find_if(moves, moves + count,
                         [&](const kpk::Move& m) {
                             return m.from == chosen.from && m.to == chosen.to && m.promotion == chosen.promotion;
                         }) -
            moves);
        ok = index < count && -kpk::probeValue(kpk::play(p, chosen)).result == value.result;
        if (ok && value.result != 0) {
            int extreme = value.result > 0 ? 1000 : -1;
            for (int i = 0; i < count; ++i)
                if (-kpk::probeValue(kpk::play(p, moves[i])).result == value.result)
                    extreme = value.result > 0 ? std::min(extreme, zeroingPlies(p, moves[i]))
                                               : std::max(extreme, zeroingPlies(p, moves[i]));
            const int z = zeroingPlies(p, chosen);
            ok = z == extreme && (value.result < 0 || z == value.dtz);
        }
    }
    if (!ok && failures++ == 0) {
        const std::lock_guard<std::mutex> guard(lock);
        first = show(p) + " best move " + std::to_string(chosen.from) + "-" + std::to_string(chosen.to);
    }
}

struct Ending {
    const char* name;
    Piece first;
    Piece second;  // none for three men
    kpk::Side firstOwner;
    kpk::Side secondOwner;
};

// Builds without optimisation (the sanitizer runs among them) place the
// first of two men on every fifth square only, which keeps them short.
#ifdef NDEBUG
constexpr int firstManStep = 1;
#else
constexpr int firstManStep = 5;
#endif

// Every placement of the ending's men on the board, with either side to
// move; calls fn for those that pass checkPosition, on every core, the
// white king's square shared out.
template <class Fn>
void forEveryPosition(const Ending& e, Fn&& fn) {
    const int men = e.second == Piece::none ? 1 : 2;
    std::atomic<int> next{0};
    std::vector<std::thread> pool;
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (int wk; (wk = next++) < 64;)
                for (int side = 0; side < 2; ++side)
                    for (int bk = 0; bk < 64; ++bk)
                        for (int a = 0; a < 64; a += men == 2 ? firstManStep : 1)
                            for (int b = 0; b < (men == 2 ? 64 : 1); ++b) {
                                Position p;
                                p.sideToMove = side;
                                p.whiteKing = wk;
                                p.blackKing = bk;
                                p.menCount = men;
                                p.men[0] = kpk::Man{e.first, e.firstOwner, a};
                                p.men[1] = kpk::Man{e.second, e.secondOwner, b};
                                if (kpk::checkPosition(p) == kpk::PositionProblem::ok)
                                    fn(p);
                            }
        });
    for (std::thread& t : pool)
        t.join();
}

constexpr Ending endings[] = {
    {"KQvK", Piece::queen, Piece::none, kpk::white, kpk::white},
    {"KvKQ", Piece::queen, Piece::none, kpk::black, kpk::white},
    {"KRvK", Piece::rook, Piece::none, kpk::white, kpk::white},
    {"KvKR", Piece::rook, Piece::none, kpk::black, kpk::white},
    {"KPvK", Piece::pawn, Piece::none, kpk::white, kpk::white},
    {"KvKP", Piece::pawn, Piece::none, kpk::black, kpk::white},
    {"KQvKR", Piece::queen, Piece::rook, kpk::white, kpk::black},
    {"KRvKQ", Piece::queen, Piece::rook, kpk::black, kpk::white},
    {"KRvKB", Piece::rook, Piece::bishop, kpk::white, kpk::black},
    {"KBvKR", Piece::rook, Piece::bishop, kpk::black, kpk::white},
};

}  // namespace

// Every legal position: the boards give the position back, the engine's
// value is probeValue's, and (for every position of three men, every
// thirty-first of four) the move it chooses keeps the result by the
// quickest zeroing.
TEST(EngineProbe, AgreesWithThePositionInterface) {
    for (const Ending& e : endings) {
        SCOPED_TRACE(e.name);
        // The ending's tables built on every core first: Ka1, kh8 and the
        // men on the first squares from d4 on where neither king is in check.
        for (kpk::Square s = 27; s < 62; ++s) {
            Position first;
            first.whiteKing = 0;
            first.blackKing = 63;
            first.menCount = e.second == Piece::none ? 1 : 2;
            first.men[0] = kpk::Man{e.first, e.firstOwner, s};
            first.men[1] = kpk::Man{e.second, e.secondOwner, s + 1};
            if (kpk::checkPosition(first) == kpk::PositionProblem::ok) {
                kpk::prepareTables(first, 0);
                break;
            }
        }
        std::atomic<long> positions{0}, failures{0}, moveFailures{0};
        std::atomic<long> counter{0};
        std::mutex lock;
        std::string firstFailure, firstMoveFailure;
        const bool four = e.second != Piece::none;
        forEveryPosition(e, [&](const Position& p) {
            ++positions;
            const kpk::Bitboards b = boardsOf(p);
            Position back;
            const kpk::ProbeStatus status = kpk::positionOf(b, back);
            const kpk::EngineValue v = kpk::probeBitboards(b);
            const kpk::Value expected = kpk::probeValue(p);
            if ((status != kpk::ProbeStatus::ok || v.status != kpk::ProbeStatus::ok || !same(v.value, expected) ||
                 kpk::dtm::locate(back).index != kpk::dtm::locate(p).index) &&
                failures++ == 0) {
                const std::lock_guard<std::mutex> guard(lock);
                firstFailure = show(p);
            }
            if (!four || counter++ % 31 == 0)
                checkBestMove(p, expected, moveFailures, firstMoveFailure, lock);
        });
        EXPECT_GT(positions.load(), 0);
        EXPECT_EQ(failures.load(), 0) << "first: " << firstFailure;
        EXPECT_EQ(moveFailures.load(), 0) << "first: " << firstMoveFailure;
    }
}

namespace {

// White: Ke1, Qd1; Black: Ke8; White to move.
kpk::Bitboards queenEnding() {
    kpk::Bitboards b;
    b.whiteMen = kpk::bit(4) | kpk::bit(3);
    b.blackMen = kpk::bit(60);
    b.kings = kpk::bit(4) | kpk::bit(60);
    b.queens = kpk::bit(3);
    return b;
}

struct Hostile {
    const char* what;
    kpk::Bitboards boards;
    kpk::ProbeStatus status;
};

std::vector<Hostile> hostileBoards() {
    using S = kpk::ProbeStatus;
    std::vector<Hostile> cases;
    const auto add = [&](const char* what, S status, auto change) {
        kpk::Bitboards b = queenEnding();
        change(b);
        cases.push_back({what, b, status});
    };
    add("a square of both colours", S::notAPosition, [](kpk::Bitboards& b) { b.blackMen |= kpk::bit(3); });
    add("a square of two kinds", S::notAPosition, [](kpk::Bitboards& b) { b.rooks |= kpk::bit(3); });
    add("a king that is also a queen", S::notAPosition, [](kpk::Bitboards& b) { b.queens |= kpk::bit(4); });
    add("a man of no colour", S::notAPosition, [](kpk::Bitboards& b) { b.knights |= kpk::bit(20); });
    add("a colour's square of no kind", S::notAPosition, [](kpk::Bitboards& b) { b.whiteMen |= kpk::bit(20); });
    add("no black king", S::notAPosition, [](kpk::Bitboards& b) {
        b.kings &= ~kpk::bit(60);
        b.rooks |= kpk::bit(60);
    });
    add("no kings at all", S::notAPosition, [](kpk::Bitboards& b) {
        b.queens |= b.kings;
        b.kings = 0;
    });
    add("two white kings", S::notAPosition, [](kpk::Bitboards& b) {
        b.queens = 0;
        b.kings |= kpk::bit(3);
    });
    add("five men", S::notCovered, [](kpk::Bitboards& b) {
        b.whiteMen |= kpk::bit(8) | kpk::bit(9);
        b.pawns |= kpk::bit(8) | kpk::bit(9);
    });
    add("six men, one of them on the back rank", S::notCovered, [](kpk::Bitboards& b) {
        b.blackMen |= kpk::bit(48) | kpk::bit(49) | kpk::bit(0);
        b.pawns |= kpk::bit(48) | kpk::bit(49) | kpk::bit(0);
    });
    add("every square a white king", S::notCovered, [](kpk::Bitboards& b) {
        b = kpk::Bitboards{};
        b.whiteMen = ~Bitboard{0};
        b.kings = ~Bitboard{0};
    });
    add("a pawn on the eighth rank", S::notAPosition, [](kpk::Bitboards& b) {
        b.whiteMen |= kpk::bit(62);
        b.pawns |= kpk::bit(62);
    });
    add("a pawn on the first rank", S::notAPosition, [](kpk::Bitboards& b) {
        b.blackMen |= kpk::bit(1);
        b.pawns |= kpk::bit(1);
    });
    add("kings side by side", S::notAPosition, [](kpk::Bitboards& b) {
        b.blackMen = kpk::bit(12);
        b.kings = kpk::bit(4) | kpk::bit(12);
    });
    add("the side not to move in check", S::notAPosition, [](kpk::Bitboards& b) {
        b.whiteMen = kpk::bit(4) | kpk::bit(59);
        b.queens = kpk::bit(59);
    });
    add("an en passant square with no pawn that passed it", S::notAPosition,
        [](kpk::Bitboards& b) { b.enPassant = 44; });
    add("an en passant square on the wrong rank", S::notAPosition, [](kpk::Bitboards& b) {
        b.blackMen |= kpk::bit(35);
        b.pawns |= kpk::bit(35);
        b.enPassant = 35 + 8 + 8;
    });
    add("an en passant square that is not a square", S::notAPosition, [](kpk::Bitboards& b) { b.enPassant = 99; });
    add("an en passant square below the board", S::notAPosition, [](kpk::Bitboards& b) { b.enPassant = -7; });
    add("side 7", S::notAPosition, [](kpk::Bitboards& b) { b.sideToMove = 7; });
    add("side -1", S::notAPosition, [](kpk::Bitboards& b) { b.sideToMove = -1; });
    add("nothing at all", S::notAPosition, [](kpk::Bitboards& b) { b = kpk::Bitboards{}; });
    add("the position itself", S::ok, [](kpk::Bitboards&) {});
    return cases;
}

}  // namespace

TEST(EngineProbe, HostileBoardsGetTheirNamedAnswers) {
    for (const Hostile& h : hostileBoards()) {
        SCOPED_TRACE(h.what);
        EXPECT_EQ(kpk::probeBitboards(h.boards).status, h.status);
        Position p;
        EXPECT_EQ(kpk::positionOf(h.boards, p), h.status);
        const kpk::Move untouched{11, 22, Piece::bishop};
        kpk::Move m = untouched;
        kpk::EngineValue v;
        EXPECT_EQ(kpk::bestMove(h.boards, m, &v), h.status == kpk::ProbeStatus::ok);
        EXPECT_EQ(v.status, h.status);
        if (h.status != kpk::ProbeStatus::ok) {
            EXPECT_EQ(m.from, untouched.from);
            EXPECT_EQ(m.to, untouched.to);
            EXPECT_EQ(m.promotion, untouched.promotion);
        }
    }
}

// Checkmate and stalemate: a value, and no move.
TEST(EngineProbe, NoMoveWhereThereIsNone) {
    struct Case {
        const char* what;
        Position p;
        int result;
    };
    Position mate;  // Black: Kh8; White: Kf7, Qg7; Black to move
    mate.sideToMove = kpk::black;
    mate.whiteKing = 53;
    mate.blackKing = 63;
    mate.menCount = 1;
    mate.men[0] = kpk::Man{Piece::queen, kpk::white, 54};
    Position stalemate = mate;  // the queen on g6 instead
    stalemate.men[0].square = 46;
    stalemate.whiteKing = 37;
    for (const Case& c : {Case{"checkmate", mate, -1}, Case{"stalemate", stalemate, 0}}) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(kpk::checkPosition(c.p), kpk::PositionProblem::ok);
        kpk::Move m{1, 2, Piece::none};
        kpk::EngineValue v;
        EXPECT_FALSE(kpk::bestMove(boardsOf(c.p), m, &v));
        EXPECT_EQ(m.from, 1);
        EXPECT_EQ(v.status, kpk::ProbeStatus::ok);
        EXPECT_EQ(v.value.result, c.result);
        EXPECT_EQ(v.value.dtm, 0);
    }
}

// A pawn of the side not to move that has just made a double push, with no
// pawn of the side to move beside it: the en passant square is dropped and
// the value is that of the same position without it.
TEST(EngineProbe, AnEnPassantSquareWhereNoPawnCanTakeChangesNothing) {
    long checked = 0;
    for (const kpk::Side owner : {kpk::white, kpk::black})
        for (int file = 0; file < 8; ++file) {
            const kpk::Square pawn = kpk::makeSquare(file, owner == kpk::white ? 3 : 4);
            const kpk::Square passed = pawn + (owner == kpk::white ? -8 : 8);
            for (int wk = 0; wk < 64; ++wk)
                for (int bk = 0; bk < 64; ++bk) {
                    Position p;
                    p.sideToMove = owner ^ 1;
                    p.whiteKing = wk;
                    p.blackKing = bk;
                    p.menCount = 1;
                    p.men[0] = kpk::Man{Piece::pawn, owner, pawn};
                    const kpk::Square start = passed + (owner == kpk::white ? -8 : 8);
                    // Before the push the pawn stood on start: it may not have
                    // given check there to the king now to move.
                    const kpk::Square mover = owner == kpk::white ? bk : wk;
                    if (kpk::checkPosition(p) != kpk::PositionProblem::ok || wk == passed || bk == passed ||
                        wk == start || bk == start ||
                        (kpk::pieceAttacks(Piece::pawn, owner, start, 0) & kpk::bit(mover)) != 0)
                        continue;
                    kpk::Bitboards b = boardsOf(p);
                    b.enPassant = passed;
                    Position back;
                    ASSERT_EQ(kpk::positionOf(b, back), kpk::ProbeStatus::ok) << show(p);
                    EXPECT_EQ(back.enPassant, kpk::noSquare) << show(p);
                    const kpk::EngineValue v = kpk::probeBitboards(b);
                    ASSERT_EQ(v.status, kpk::ProbeStatus::ok) << show(p);
                    EXPECT_TRUE(same(v.value, kpk::probeValue(p))) << show(p);
                    ++checked;
                }
        }
    EXPECT_GT(checked, 0);
}

namespace {

namespace four = reference::four;

// How good a move is for the side making it, by the solver's values: the
// result, then for a win the fewest plies to zeroing and the quickest mate,
// for a loss the most plies to zeroing and the slowest mate (a draw is a
// draw). Greater is better.
struct Choice {
    int result = -2;
    int zeroing = 0;
    int mate = 0;

    static Choice of(const four::Placement& p, const four::Move& m) {
        const four::Value after = four::value(four::play(p, m));
        bool zeroes = m.to == p.enPassant || m.to == p.whiteKing || m.to == p.blackKing;
        for (int i = 0; i < p.ending.count; ++i)
            zeroes |= p.squares[i] == m.to || (p.squares[i] == m.from && p.ending.men[i].man == four::Man::pawn);
        Choice c;
        c.result = -after.result;
        if (c.result != 0) {
            c.zeroing = zeroes ? 1 : after.dtz + 1;
            c.mate = after.dtm + 1;
        }
        return c;
    }
    bool operator<(const Choice& o) const {
        if (result != o.result)
            return result < o.result;
        if (zeroing != o.zeroing)
            return result > 0 ? zeroing > o.zeroing : zeroing < o.zeroing;
        return result > 0 ? mate > o.mate : mate < o.mate;
    }
    bool operator==(const Choice& o) const { return !(*this < o) && !(o < *this); }
};

}  // namespace

// Every position of King and Pawn versus King, the pawn of either colour and
// either side to move (in builds without optimisation, the sanitizer runs
// among them, every seventh): the move bestMove chooses is one of the best
// by the independent solver's values, the depth to mate breaking the ties of
// DTZ (among a pawn's single and double step, say, both zeroing).
TEST(EngineProbe, BestMoveIsTheBestByTheSolversValues) {
#ifdef NDEBUG
    constexpr long stride = 1;
#else
    constexpr long stride = 7;
#endif
    long checked = 0, ties = 0, n = 0, failures = 0;
    std::string first;
    for (const Ending& e : {endings[4], endings[5]}) {
        SCOPED_TRACE(e.name);
        for (int side = 0; side < 2; ++side)
            for (int wk = 0; wk < 64; ++wk)
                for (int bk = 0; bk < 64; ++bk)
                    for (int pawn = 8; pawn < 56; ++pawn) {
                        Position p;
                        p.sideToMove = side;
                        p.whiteKing = wk;
                        p.blackKing = bk;
                        p.menCount = 1;
                        p.men[0] = kpk::Man{Piece::pawn, e.firstOwner, pawn};
                        if (kpk::checkPosition(p) != kpk::PositionProblem::ok || n++ % stride != 0)
                            continue;
                        const four::Placement q = support::placementOf(p);
                        four::Move moves[four::maxMoves];
                        const int count = four::legalMoves(q, moves);
                        kpk::Move chosen;
                        ASSERT_EQ(kpk::bestMove(boardsOf(p), chosen), count > 0) << show(p);
                        if (count == 0)
                            continue;
                        Choice choices[four::maxMoves], best, made;
                        for (int i = 0; i < count; ++i) {
                            choices[i] = Choice::of(q, moves[i]);
                            best = std::max(best, choices[i]);
                            const int promotion = moves[i].promotes ? static_cast<int>(moves[i].promotion) + 1 : 0;
                            if (moves[i].from == chosen.from && moves[i].to == chosen.to &&
                                promotion == static_cast<int>(chosen.promotion))
                                made = choices[i];
                        }
                        ASSERT_NE(made.result, -2) << show(p) << ": not a legal move";
                        if (!(made == best) && failures++ == 0)
                            first = show(p) + ": chose " + std::to_string(chosen.from) + "-" +
                                    std::to_string(chosen.to);
                        ++checked;
                        // Whether another move of the same result and DTZ
                        // mates at another depth.
                        ties += std::any_of(choices, choices + count, [&](const Choice& c) {
                            return best.result != 0 && c.result == best.result && c.zeroing == best.zeroing &&
                                   c.mate != best.mate;
                        });
                    }
    }
    EXPECT_EQ(failures, 0) << "first: " << first;
    EXPECT_GT(checked, 0);
    EXPECT_GT(ties, 0);  // positions where the depth to mate decides
}

namespace {

// A legal position of ending e, its squares and side to move drawn at random.
Position drawnPosition(const Ending& e, std::mt19937& random) {
    for (;;) {
        Position p;
        p.sideToMove = static_cast<kpk::Side>(random() % 2);
        p.whiteKing = static_cast<kpk::Square>(random() % 64);
        p.blackKing = static_cast<kpk::Square>(random() % 64);
        p.menCount = e.second == Piece::none ? 1 : 2;
        p.men[0] = kpk::Man{e.first, e.firstOwner, static_cast<kpk::Square>(random() % 64)};
        p.men[1] = kpk::Man{e.second, e.secondOwner, static_cast<kpk::Square>(random() % 64)};
        if (kpk::checkPosition(p) == kpk::PositionProblem::ok)
            return p;
    }
}

}  // namespace

// The C functions, called from a C99 file, give what the C++ ones give: for
// every hostile board, and for positions of several endings.
TEST(EngineProbe, TheCFunctionsAgreeWithTheCxxOnes) {
    std::vector<kpk::Bitboards> boards;
    for (const Hostile& h : hostileBoards())
        boards.push_back(h.boards);
    // A hundred positions of each ending, their squares drawn at random.
    std::mt19937 random(20261221);
    for (const Ending& e : endings)
        for (int found = 0; found < 100; ++found)
            boards.push_back(boardsOf(drawnPosition(e, random)));
    std::vector<kpk_position> positions;
    for (const kpk::Bitboards& b : boards)
        positions.push_back(cOf(b));
    const int count = static_cast<int>(positions.size());
    std::vector<kpk_value> values(positions.size()), moveValues(positions.size());
    std::vector<kpk_move> moves(positions.size(), kpk_move{-5, -5, -5});
    std::vector<int> found(positions.size());
    c_probe_all(positions.data(), count, values.data(), moves.data(), moveValues.data(), found.data());
    for (std::size_t i = 0; i < boards.size(); ++i) {
        SCOPED_TRACE(i);
        const kpk::EngineValue v = kpk::probeBitboards(boards[i]);
        EXPECT_EQ(values[i].status, static_cast<int>(v.status));
        EXPECT_EQ(values[i].result, v.value.result);
        EXPECT_EQ(values[i].dtm, v.value.dtm);
        EXPECT_EQ(values[i].dtz, v.value.dtz);
        kpk::Move m;
        kpk::EngineValue mv;
        const bool f = kpk::bestMove(boards[i], m, &mv);
        EXPECT_EQ(found[i], f ? 1 : 0);
        EXPECT_EQ(c_best_move_without_outputs(&positions[i]), f ? 1 : 0);
        EXPECT_EQ(moveValues[i].status, static_cast<int>(mv.status));
        EXPECT_EQ(moveValues[i].result, mv.value.result);
        EXPECT_EQ(moveValues[i].dtm, mv.value.dtm);
        EXPECT_EQ(moveValues[i].dtz, mv.value.dtz);
        if (f) {
            EXPECT_EQ(moves[i].from, m.from);
            EXPECT_EQ(moves[i].to, m.to);
            EXPECT_EQ(moves[i].promotion, static_cast<int>(m.promotion));
        } else {
            EXPECT_EQ(moves[i].from, -5);
        }
    }
    int nullFound = 7;
    const kpk_value v = c_probe_null(&nullFound);
    EXPECT_EQ(v.status, KPK_PROBE_NOT_A_POSITION);
    EXPECT_EQ(nullFound, 0);
}

namespace {

bool sameAnswer(const kpk::EngineValue& a, const kpk::EngineValue& b) {
    return a.status == b.status && same(a.value, b.value) && a.fiftyMoveResult == b.fiftyMoveResult;
}

bool sameAnswer(const kpk_value& c, const kpk::EngineValue& v) {
    return c.status == static_cast<int>(v.status) && c.result == v.value.result && c.dtm == v.value.dtm &&
           c.dtz == v.value.dtz && c.fifty_move_result == v.fiftyMoveResult;
}

}  // namespace

// Many positions in one call: random positions of every ending here at
// random clocks, with the hostile boards, en passant squares and castling
// rights among them, in calls of every length around the groups that are
// found together (32 positions) and the C face's runs (64). Each answer is
// the single probe's, and a legal position's value the independent
// solver's; the probe that never builds answers as probeNow does, before
// the tables are built and after.
TEST(EngineProbe, ManyPositionsInOneCallAnswerAsEachAlone) {
    std::vector<kpk::Bitboards> boards;
    std::vector<bool> legal;
    std::vector<Position> positions;
    const auto add = [&](const kpk::Bitboards& b, const Position* p) {
        boards.push_back(b);
        legal.push_back(p != nullptr);
        positions.push_back(p != nullptr ? *p : Position{});
    };
    for (const Hostile& h : hostileBoards())
        add(h.boards, nullptr);
    std::mt19937 random(20261226);
    // The endings here, and King and Bishop versus King and Knight, which
    // no other test here builds.
    std::vector<Ending> drawn(std::begin(endings), std::end(endings));
    drawn.push_back({"KBvKN", Piece::bishop, Piece::knight, kpk::white, kpk::black});
    for (const Ending& e : drawn)
        for (int found = 0; found < 150; ++found) {
            const Position p = drawnPosition(e, random);
            kpk::Bitboards b = boardsOf(p);
            b.halfmoveClock = static_cast<int>(random() % 120);
            add(b, &p);
        }
    // White: Kb1; Black: Kh8, Pd5 just pushed, and no white pawn to take it.
    Position passed;
    passed.whiteKing = 1;
    passed.blackKing = 63;
    passed.menCount = 1;
    passed.men[0] = kpk::Man{Piece::pawn, kpk::black, 35};
    passed.enPassant = 43;
    add(boardsOf(passed), &passed);
    // White: Ke1, Rh1; Black: Ka8; White may castle kingside.
    kpk::Bitboards castling;
    castling.whiteMen = kpk::bit(4) | kpk::bit(7);
    castling.blackMen = kpk::bit(56);
    castling.kings = kpk::bit(4) | kpk::bit(56);
    castling.rooks = kpk::bit(7);
    castling.castling = kpk::whiteKingside;
    add(castling, nullptr);
    std::vector<std::size_t> order(boards.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), random);
    const auto shuffled = [&order](const auto& v) {
        std::remove_cvref_t<decltype(v)> out;
        for (const std::size_t i : order)
            out.push_back(v[i]);
        return out;
    };
    boards = shuffled(boards);
    legal = shuffled(legal);
    positions = shuffled(positions);
    const std::size_t n = boards.size();

    // Calls of these lengths one after another over the list, then one call.
    const std::size_t lengths[] = {0, 1, 31, 32, 33, 63, 64, 65, 97};
    const auto inCalls = [&](auto probeMany) {
        std::vector<kpk::EngineValue> out(n);
        std::size_t at = 0;
        for (std::size_t k = 0; at < n; ++k) {
            const std::size_t length = std::min(lengths[k % std::size(lengths)], n - at);
            probeMany(boards.data() + at, length, out.data() + at);
            at += length;
        }
        return out;
    };
    const std::vector<kpk::EngineValue> before = inCalls(kpk::probeManyNow);
    int notBuilt = 0;
    for (std::size_t i = 0; i < n; ++i) {
        notBuilt += before[i].status == kpk::ProbeStatus::notBuilt;
        EXPECT_TRUE(sameAnswer(before[i], kpk::probeNow(boards[i]))) << i;
    }
    EXPECT_GT(notBuilt, 0);

    const std::vector<kpk::EngineValue> many = inCalls(kpk::probeMany);
    std::vector<kpk::EngineValue> all(n);
    kpk::probeMany(boards.data(), n, all.data());
    std::vector<kpk_position> c;
    for (const kpk::Bitboards& b : boards)
        c.push_back(cOf(b));
    std::vector<kpk_value> cValues(n), cNow(n);
    c_probe_many(c.data(), n, cValues.data(), cNow.data());
    int checked = 0;
    for (std::size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        const kpk::EngineValue alone = kpk::probeBitboards(boards[i]);
        EXPECT_TRUE(sameAnswer(many[i], alone));
        EXPECT_TRUE(sameAnswer(all[i], alone));
        kpk::EngineValue now;
        kpk::probeManyNow(boards.data() + i, 1, &now);
        EXPECT_TRUE(sameAnswer(now, alone));
        EXPECT_TRUE(sameAnswer(cValues[i], alone));
        EXPECT_TRUE(sameAnswer(cNow[i], alone));
        if (legal[i]) {
            EXPECT_EQ(alone.status, kpk::ProbeStatus::ok);
            EXPECT_TRUE(same(alone.value, support::referenceValue(positions[i]))) << show(positions[i]);
            ++checked;
        }
    }
    EXPECT_GT(checked, 1000);

    // Null positions are no positions; a null out is left alone.
    std::vector<kpk_value> nulls(3, kpk_value{9, 9, 9, 9, 9});
    kpk_probe_many(nullptr, nulls.size(), nulls.data());
    for (const kpk_value& v : nulls)
        EXPECT_EQ(v.status, KPK_PROBE_NOT_A_POSITION);
    kpk_probe_now_many(c.data(), c.size(), nullptr);
}

// Boards a step from a legal position answer as the position interface
// does: one bit of one board changed (never a position), a man or king
// moved (a position of the same ending, or one the rules forbid), a man
// made a king or a king a man, a fifth man, the other side to move, a side
// that is neither, a negative clock. Every
// piece of either colour gives check or stands in the way of one among
// them, and two like men (King and two Knights versus King) come in
// either order.
TEST(EngineProbe, ChangedBoardsAnswerAsThePositionInterface) {
    std::vector<Ending> drawn(std::begin(endings), std::end(endings));
    drawn.push_back({"KNNvK", Piece::knight, Piece::knight, kpk::white, kpk::white});
    std::mt19937 random(20261227);
    std::vector<kpk::Bitboards> boards;
    for (const Ending& e : drawn)
        for (int found = 0; found < 300; ++found) {
            const Position p = drawnPosition(e, random);
            kpk::Bitboards b = boardsOf(p);
            b.halfmoveClock = static_cast<int>(random() % 100);
            kpk::probeBitboards(b);  // the ending built
            const auto boardsIn = [](kpk::Bitboards& x) {
                return std::array<Bitboard*, 8>{&x.whiteMen, &x.blackMen, &x.pawns, &x.knights,
                                                &x.bishops,  &x.rooks,    &x.queens, &x.kings};
            };
            kpk::Bitboards flipped = b;
            *boardsIn(flipped)[random() % 8] ^= kpk::bit(static_cast<kpk::Square>(random() % 64));
            boards.push_back(flipped);
            // A man moved: its square's bit taken from its boards and set at
            // an empty square.
            std::vector<kpk::Square> squares;
            for (Bitboard men = b.whiteMen | b.blackMen; men != 0; men &= men - 1)
                squares.push_back(std::countr_zero(men));
            const kpk::Square from = squares[random() % squares.size()];
            const kpk::Square to = static_cast<kpk::Square>(random() % 64);
            if (std::find(squares.begin(), squares.end(), to) == squares.end()) {
                kpk::Bitboards moved = b;
                for (Bitboard* board : boardsIn(moved))
                    if ((*board & kpk::bit(from)) != 0)
                        *board ^= kpk::bit(from) | kpk::bit(to);
                boards.push_back(moved);
            }
            // A man made a king, or a king another man: a side with two
            // kings or none.
            kpk::Bitboards crowned = b;
            if ((b.kings & kpk::bit(from)) == 0) {
                for (Bitboard* board : boardsIn(crowned))
                    if (board != &crowned.whiteMen && board != &crowned.blackMen)
                        *board &= ~kpk::bit(from);
                crowned.kings |= kpk::bit(from);
            } else {
                crowned.kings &= ~kpk::bit(from);
                *boardsIn(crowned)[2 + random() % 5] |= kpk::bit(from);
            }
            boards.push_back(crowned);
            // A fifth man, of either colour and any kind but a king.
            if (squares.size() == 4 && std::find(squares.begin(), squares.end(), to) == squares.end()) {
                kpk::Bitboards crowd = b;
                *boardsIn(crowd)[random() % 2] |= kpk::bit(to);
                *boardsIn(crowd)[2 + random() % 5] |= kpk::bit(to);
                boards.push_back(crowd);
            }
            kpk::Bitboards other = b;
            other.sideToMove ^= 1;
            boards.push_back(other);
            kpk::Bitboards side = b;
            side.sideToMove = static_cast<kpk::Side>(2 + random() % 5) * (random() % 2 ? 1 : -1);
            boards.push_back(side);
            kpk::Bitboards clock = b;
            clock.halfmoveClock = -1 - static_cast<int>(random() % 3);
            boards.push_back(clock);
        }
    std::vector<kpk::EngineValue> many(boards.size());
    kpk::probeManyNow(boards.data(), boards.size(), many.data());
    int positions = 0;
    for (std::size_t i = 0; i < boards.size(); ++i) {
        const kpk::Bitboards& b = boards[i];
        Position p;
        kpk::ProbeStatus status = kpk::positionOf(b, p);
        if (status == kpk::ProbeStatus::ok && b.halfmoveClock < 0)
            status = kpk::ProbeStatus::notAPosition;
        kpk::EngineValue expected{status, {}, 0};
        if (status == kpk::ProbeStatus::ok) {
            ++positions;
            expected.value = kpk::probeValue(p);
            expected.fiftyMoveResult = kpk::fiftyMoveResult(expected.value, b.halfmoveClock);
        }
        SCOPED_TRACE(show(p));
        EXPECT_TRUE(sameAnswer(kpk::probeNow(b), expected)) << i;
        EXPECT_TRUE(sameAnswer(many[i], expected)) << i;
    }
    EXPECT_GT(positions, 1000);
}

// The engine face's other C functions called from C99, on Ka1 Rb2 - Kc3
// Nh8, White to move, an ending no other test here builds: not built, then
// built in the background, the results form on the calling thread; the
// answers those of the C++ functions.
TEST(EngineProbe, TheOtherCFunctionsFromC) {
    kpk_value out[6];
    int statuses[4];
    c_engine_face(out, statuses);
    EXPECT_EQ(statuses[0], KPK_PROBE_OK);
    EXPECT_EQ(statuses[1], KPK_PROBE_NOT_BUILT);
    EXPECT_EQ(out[0].status, KPK_PROBE_NOT_BUILT);
    EXPECT_EQ(statuses[2], KPK_PROBE_OK);
    EXPECT_EQ(statuses[3], KPK_PROBE_OK);
    Position p;
    p.whiteKing = 0;
    p.blackKing = 18;
    p.menCount = 2;
    p.men[0] = kpk::Man{Piece::rook, kpk::white, 9};
    p.men[1] = kpk::Man{Piece::knight, kpk::black, 63};
    const kpk::EngineValue v = kpk::probeBitboards(boardsOf(p));
    kpk::EngineMove moves[kpk::maxMoves];
    const int n = kpk::rankedMoves(boardsOf(p), moves);
    EXPECT_EQ(out[1].status, KPK_PROBE_OK);
    EXPECT_EQ(out[1].result, v.value.result);
    EXPECT_EQ(out[1].dtm, 0);
    EXPECT_EQ(out[2].status, KPK_PROBE_OK);
    EXPECT_EQ(out[2].result, v.value.result);
    EXPECT_EQ(out[2].dtm, v.value.dtm);
    EXPECT_EQ(out[2].dtz, v.value.dtz);
    EXPECT_EQ(out[2].fifty_move_result, v.fiftyMoveResult);
    EXPECT_EQ(out[3].dtm, v.value.dtm);
    EXPECT_EQ(out[4].status, n);
    ASSERT_GT(n, 0);
    EXPECT_EQ(out[5].result, moves[0].after.value.result);
    EXPECT_EQ(out[5].dtm, moves[0].after.value.dtm);
    EXPECT_EQ(out[5].dtz, moves[0].after.value.dtz);
}
