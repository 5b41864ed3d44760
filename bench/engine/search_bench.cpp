// A small alpha-beta search over positions of up to four men that scores
// its horizon from the tables, as an engine's evaluation would, under two
// mappings of a table win to a score:
//   mate:  a win as a mate score, mate - (ply + dtm), the obvious mapping;
//   band:  a win in a band of its own below every mate score,
//          tableWin - (ply + dtm), with tableWin = mate - 1000 - 255 - 128
//          less than the lowest mate score a search of 128 plies can give.
// The search is what most engines have: iterative deepening, captures first,
// a check for mate and stalemate, and null-move pruning (R = 2) that is off
// in check, with nothing but king and pawns, and where beta is a mate score
// (so that a mate is never pruned by a null move). It counts nodes to a
// fixed depth and the depth reached within a budget of nodes, over won
// positions of five endings, and checks that the move found keeps the win.
//
//   kpk_search_bench [depth [budget [folder]]]     defaults 7 and 2,000,000
//
// With a folder of table files, the tables are mapped from it after the
// first run.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/engine.h"

using namespace kpk;

namespace {

constexpr int mate = 30000;
constexpr int maxPly = 128;
constexpr int mateBound = mate - maxPly;  // |score| >= mateBound: a mate found by the search
constexpr int tableWin = mateBound - 255 - 1000;

enum class Mapping { mateScore, band };

Bitboards boardsOf(const Position& p) {
    Bitboards b;
    b.whiteMen = bit(p.whiteKing);
    b.blackMen = bit(p.blackKing);
    b.kings = b.whiteMen | b.blackMen;
    for (int i = 0; i < p.menCount; ++i) {
        (p.men[i].owner == white ? b.whiteMen : b.blackMen) |= bit(p.men[i].square);
        Bitboard* kinds[] = {nullptr, &b.pawns, &b.knights, &b.bishops, &b.rooks, &b.queens};
        *kinds[static_cast<int>(p.men[i].piece)] |= bit(p.men[i].square);
    }
    b.enPassant = p.enPassant;
    b.sideToMove = p.sideToMove;
    return b;
}

struct Search {
    Mapping mapping;
    long nodes = 0;
    long budget = 0;
    bool outOfBudget = false;
    long nullMoves = 0;

    // The tables' value of p as a score at ply, for the side to move.
    int evaluate(const Position& p, int ply) const {
        const EngineValue v = probeNow(boardsOf(p));
        if (v.value.result == 0)
            return 0;
        const int top = mapping == Mapping::mateScore ? mate : tableWin;
        const int score = top - (ply + v.value.dtm);
        return v.value.result > 0 ? score : -score;
    }

    static bool piecesBesidePawns(const Position& p) {
        for (int i = 0; i < p.menCount; ++i)
            if (p.men[i].owner == p.sideToMove && p.men[i].piece != Piece::pawn)
                return true;
        return false;
    }

    int search(const Position& p, int depth, int ply, int alpha, int beta, bool nullAllowed, Move* best) {
        ++nodes;
        if (nodes > budget)
            outOfBudget = true;
        if (outOfBudget)
            return 0;
        Move moves[maxMoves];
        const int n = legalMoves(p, moves);
        const bool check = inCheck(p);
        if (n == 0)
            return check ? -(mate - ply) : 0;
        if (depth == 0 || ply >= maxPly - 1)
            return evaluate(p, ply);
        if (nullAllowed && depth >= 3 && !check && beta < mateBound && beta > -mateBound && piecesBesidePawns(p)) {
            Position passed = p;
            passed.sideToMove ^= 1;
            passed.enPassant = noSquare;
            ++nullMoves;
            const int score = -search(passed, depth - 3, ply + 1, -beta, -beta + 1, false, nullptr);
            if (score >= beta)
                return beta;
        }
        // Captures first, the rest in generation order.
        std::stable_partition(moves, moves + n, [&](const Move& m) { return isCapture(p, m) || m.promotion != Piece::none; });
        int bestScore = -mate;
        for (int i = 0; i < n; ++i) {
            const int score = -search(play(p, moves[i]), depth - 1, ply + 1, -beta, -alpha, true, nullptr);
            if (outOfBudget)
                return 0;
            if (score > bestScore) {
                bestScore = score;
                if (best != nullptr)
                    *best = moves[i];
            }
            alpha = std::max(alpha, score);
            if (alpha >= beta)
                break;
        }
        return bestScore;
    }
};

// Won positions of each ending (for the side to move), at least 21 plies
// from mate, the same in every run.
struct Ending {
    const char* name;
    Piece a, b;
    Side aOwner, bOwner;
};
constexpr Ending endings[] = {
    {"KQvKR", Piece::queen, Piece::rook, white, black},   {"KRvKP", Piece::rook, Piece::pawn, white, black},
    {"KPvKP", Piece::pawn, Piece::pawn, white, black},    {"KQvKP", Piece::queen, Piece::pawn, white, black},
    {"KBNvK", Piece::bishop, Piece::knight, white, white},
};

std::vector<Position> wonPositions(const Ending& e, int count) {
    std::vector<Position> out;
    std::uint64_t x = 0x9e3779b97f4a7c15;
    while (static_cast<int>(out.size()) < count) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        Position p;
        p.sideToMove = white;
        p.whiteKing = static_cast<Square>(x & 63);
        p.blackKing = static_cast<Square>((x >> 6) & 63);
        p.menCount = 2;
        p.men[0] = Man{e.a, e.aOwner, static_cast<Square>((x >> 12) & 63)};
        p.men[1] = Man{e.b, e.bOwner, static_cast<Square>((x >> 18) & 63)};
        if (checkPosition(p) != PositionProblem::ok)
            continue;
        const Value v = probeValue(p);
        if (v.result > 0 && v.dtm > 20)
            out.push_back(p);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const int depth = argc > 1 ? std::atoi(argv[1]) : 7;
    const long budget = argc > 2 ? std::atol(argv[2]) : 2000000;
    if (argc > 3 && !useTableFolder(argv[3])) {
        std::perror(argv[3]);
        return 1;
    }
    prepareAllTables(0);
    std::printf("fixed depth %d; a budget of %ld nodes\n", depth, budget);
    std::printf("%-6s %14s %14s %6s %10s %10s %8s %8s\n", "ending", "nodes (mate)", "nodes (band)", "ratio",
                "depth mate", "depth band", "kept", "seconds");
    long totalMate = 0, totalBand = 0;
    double depthMate = 0, depthBand = 0;
    int positions = 0;
    for (const Ending& e : endings) {
        long nodes[2] = {0, 0};
        double reached[2] = {0, 0};
        int kept = 0;
        const std::vector<Position> won = wonPositions(e, 10);
        const auto start = std::chrono::steady_clock::now();
        for (const Position& p : won) {
            for (const Mapping mapping : {Mapping::mateScore, Mapping::band}) {
                const int m = mapping == Mapping::mateScore ? 0 : 1;
                Search fixed{mapping};
                fixed.budget = 1L << 60;
                Move best;
                for (int d = 1; d <= depth; ++d)
                    fixed.search(p, d, 0, -mate, mate, true, &best);
                nodes[m] += fixed.nodes;
                kept += m == 1 && -probeValue(play(p, best)).result > 0;
                // Iterative deepening within the budget.
                Search timed{mapping};
                timed.budget = budget;
                int d = 0;
                while (!timed.outOfBudget && d < 60) {
                    timed.search(p, d + 1, 0, -mate, mate, true, nullptr);
                    if (!timed.outOfBudget)
                        ++d;
                }
                reached[m] += d;
            }
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const int count = static_cast<int>(won.size());
        std::printf("%-6s %14ld %14ld %6.1f %10.1f %10.1f %5d/%-2d %8.1f\n", e.name, nodes[0], nodes[1],
                    static_cast<double>(nodes[0]) / static_cast<double>(nodes[1]), reached[0] / count,
                    reached[1] / count, kept, count, seconds);
        totalMate += nodes[0];
        totalBand += nodes[1];
        depthMate += reached[0];
        depthBand += reached[1];
        positions += count;
    }
    std::printf("%-6s %14ld %14ld %6.1f %10.1f %10.1f\n", "all", totalMate, totalBand,
                static_cast<double>(totalMate) / static_cast<double>(totalBand), depthMate / positions,
                depthBand / positions);
}
