#include "reference/dtm_solver.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <memory>
#include <mutex>
#include <vector>

namespace reference::dtm {
namespace {

constexpr int boardWidth = 8;
constexpr int squares = 64;
constexpr int firstRank = 0;
constexpr int lastRank = 7;

constexpr int fileOf(int s) { return s % boardWidth; }
constexpr int rankOf(int s) { return s / boardWidth; }
constexpr int at(int file, int rank) { return rank * boardWidth + file; }
constexpr bool onBoard(int file, int rank) {
    return file >= 0 && file < boardWidth && rank >= 0 && rank < boardWidth;
}
constexpr bool isSquare(int s) { return s >= 0 && s < squares; }
constexpr int absolute(int x) { return x < 0 ? -x : x; }
constexpr std::uint64_t bitOf(int s) { return std::uint64_t{1} << s; }

int other(int side) { return 1 - side; }
int kingOf(const Placement& p, int side) { return side == white ? p.whiteKing : p.blackKing; }

// The rank a pawn of owner starts on, the one it promotes on, and its step.
int pawnStartRank(int owner) { return owner == white ? 1 : lastRank - 1; }
int promotionRank(int owner) { return owner == white ? lastRank : firstRank; }
int pawnStep(int owner) { return owner == white ? boardWidth : -boardWidth; }

struct Direction {
    int file;
    int rank;
};
constexpr int directionCount = 8;
// The four straight lines first, then the four diagonals.
constexpr Direction directions[directionCount] = {{1, 0}, {-1, 0}, {0, 1},  {0, -1},
                                                  {1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
constexpr int firstDiagonal = 4;
constexpr Direction knightJumps[] = {{1, 2},  {2, 1},  {2, -1}, {1, -2},
                                     {-1, -2}, {-2, -1}, {-2, 1}, {-1, 2}};

// Squares reached from one square: a king's steps, a knight's jumps, or one
// ray of a slider, nearest first.
struct Targets {
    int count = 0;
    int to[boardWidth] = {};
};

// The board's geometry, worked out once when the program is compiled.
struct Geometry {
    Targets king[squares];
    Targets knight[squares];
    Targets ray[squares][directionCount];
    int distance[squares][squares] = {};   // king steps from one square to another
    int alignment[squares][squares] = {};  // 0 none, 1 a straight line, 2 a diagonal
    std::uint64_t between[squares][squares] = {};  // squares strictly between aligned ones
};

constexpr int straightLine = 1;
constexpr int diagonalLine = 2;

constexpr Geometry makeGeometry() {
    Geometry g{};
    for (int s = 0; s < squares; ++s) {
        const int f = fileOf(s), r = rankOf(s);
        for (const Direction& d : directions)
            if (onBoard(f + d.file, r + d.rank))
                g.king[s].to[g.king[s].count++] = at(f + d.file, r + d.rank);
        for (const Direction& d : knightJumps)
            if (onBoard(f + d.file, r + d.rank))
                g.knight[s].to[g.knight[s].count++] = at(f + d.file, r + d.rank);
        for (int k = 0; k < directionCount; ++k) {
            const Direction d = directions[k];
            std::uint64_t passed = 0;
            for (int tf = f + d.file, tr = r + d.rank; onBoard(tf, tr);
                 tf += d.file, tr += d.rank) {
                const int t = at(tf, tr);
                g.ray[s][k].to[g.ray[s][k].count++] = t;
                g.alignment[s][t] = k < firstDiagonal ? straightLine : diagonalLine;
                g.between[s][t] = passed;
                passed |= bitOf(t);
            }
        }
        for (int t = 0; t < squares; ++t) {
            const int df = absolute(fileOf(t) - f), dr = absolute(rankOf(t) - r);
            g.distance[s][t] = df > dr ? df : dr;
        }
    }
    return g;
}

const Geometry& geometry() {
    static constexpr Geometry g = makeGeometry();
    return g;
}

int distance(int a, int b) { return geometry().distance[a][b]; }

bool movesStraight(Man m) { return m == Man::rook || m == Man::queen; }
bool movesDiagonally(Man m) { return m == Man::bishop || m == Man::queen; }

// Whether a man of owner on from attacks target. A slider is stopped by the
// square blocker (-1: nothing in the way).
bool attacks(Man man, int owner, int from, int target, int blocker) {
    const Geometry& g = geometry();
    switch (man) {
    case Man::none:
        return false;
    case Man::pawn:
        return g.distance[from][target] == 1 &&
               rankOf(target) - rankOf(from) == (owner == white ? 1 : -1) &&
               fileOf(target) != fileOf(from);
    case Man::knight:
        for (int k = 0; k < g.knight[from].count; ++k)
            if (g.knight[from].to[k] == target)
                return true;
        return false;
    case Man::bishop:
    case Man::rook:
    case Man::queen:
        break;
    }
    const int line = g.alignment[from][target];
    const bool along = (line == straightLine && movesStraight(man)) ||
                       (line == diagonalLine && movesDiagonally(man));
    if (!along)
        return false;
    return blocker < 0 || (g.between[from][target] & bitOf(blocker)) == 0;
}

// The squares the king of the side to move may step to.
std::uint64_t kingDestinations(const Placement& p) {
    const Geometry& g = geometry();
    const int king = kingOf(p, p.side);
    const int theirKing = kingOf(p, other(p.side));
    const bool hasMan = p.man != Man::none;
    const bool mine = hasMan && p.owner == p.side;
    std::uint64_t targets = 0;
    const Targets& steps = g.king[king];
    for (int k = 0; k < steps.count; ++k) {
        const int to = steps.to[k];
        if (g.distance[to][theirKing] <= 1)
            continue;
        if (hasMan && to == p.square) {
            // A king never takes its own man; it takes the other side's man
            // unless the other king guards it.
            if (mine || g.distance[p.square][theirKing] <= 1)
                continue;
        } else if (hasMan && !mine && attacks(p.man, p.owner, p.square, to, theirKing)) {
            continue;  // the king has left its square, so only their king blocks
        }
        targets |= bitOf(to);
    }
    return targets;
}

// The squares the man of the side to move may go to; none when it has no
// man. Kings stop it: it can never take one.
std::uint64_t manDestinations(const Placement& p) {
    if (p.man == Man::none || p.owner != p.side)
        return 0;
    const Geometry& g = geometry();
    const std::uint64_t kings = bitOf(p.whiteKing) | bitOf(p.blackKing);
    const int from = p.square;
    std::uint64_t targets = 0;
    if (p.man == Man::pawn) {
        const int one = from + pawnStep(p.owner);
        if (kings & bitOf(one))
            return 0;
        targets = bitOf(one);
        const int two = one + pawnStep(p.owner);
        if (rankOf(from) == pawnStartRank(p.owner) && !(kings & bitOf(two)))
            targets |= bitOf(two);
        return targets;
    }
    if (p.man == Man::knight) {
        const Targets& jumps = g.knight[from];
        for (int k = 0; k < jumps.count; ++k)
            targets |= bitOf(jumps.to[k]);
        return targets & ~kings;
    }
    const int firstLine = movesStraight(p.man) ? 0 : firstDiagonal;
    const int endLine = movesDiagonally(p.man) ? directionCount : firstDiagonal;
    for (int d = firstLine; d < endLine; ++d) {
        const Targets& ray = g.ray[from][d];
        for (int k = 0; k < ray.count && !(kings & bitOf(ray.to[k])); ++k)
            targets |= bitOf(ray.to[k]);
    }
    return targets;
}

// Writes the moves from one square to the given targets, in ascending order
// of the target; a pawn reaching its last rank makes four.
int listMoves(const Placement& p, int from, std::uint64_t targets, Move* out) {
    int n = 0;
    for (; targets != 0; targets &= targets - 1) {
        const int to = std::countr_zero(targets);
        if (p.man == Man::pawn && from == p.square && rankOf(to) == promotionRank(p.owner)) {
            for (Man m : {Man::queen, Man::rook, Man::bishop, Man::knight})
                out[n++] = {from, to, m};
        } else {
            out[n++] = {from, to, Man::none};
        }
    }
    return n;
}

// The legal moves of a legal placement, ordered by from square, then to
// square, then promotion piece.
int generateMoves(const Placement& p, Move out[maxMoves]) {
    const int king = kingOf(p, p.side);
    const std::uint64_t kingTo = kingDestinations(p);
    const std::uint64_t manTo = manDestinations(p);
    if (manTo != 0 && p.square < king) {
        const int n = listMoves(p, p.square, manTo, out);
        return n + listMoves(p, king, kingTo, out + n);
    }
    const int n = listMoves(p, king, kingTo, out);
    return manTo == 0 ? n : n + listMoves(p, p.square, manTo, out + n);
}

// ---- The tables -------------------------------------------------------------

// A table holds one byte per index: the plies to mate (odd: the side to move
// wins, even: it loses), or one of these.
constexpr std::uint8_t illegalCode = 255;
constexpr std::uint8_t drawCode = 254;  // also "not decided yet" while solving
constexpr std::uint8_t noExit = 255;

// Index: side to move, white king, black king, the man's square.
constexpr int sideShift = 18;
constexpr int whiteKingShift = 12;
constexpr int blackKingShift = 6;
constexpr std::size_t tableSize = std::size_t{2} << sideShift;

std::size_t indexOf(const Placement& p) {
    const int square = p.man == Man::none ? 0 : p.square;
    return static_cast<std::size_t>(p.side) << sideShift |
           static_cast<std::size_t>(p.whiteKing) << whiteKingShift |
           static_cast<std::size_t>(p.blackKing) << blackKingShift |
           static_cast<std::size_t>(square);
}

Placement placementAt(const Ending& e, std::size_t index) {
    Placement p;
    p.side = static_cast<int>(index >> sideShift);
    p.whiteKing = static_cast<int>(index >> whiteKingShift) & (squares - 1);
    p.blackKing = static_cast<int>(index >> blackKingShift) & (squares - 1);
    p.man = e.man;
    p.owner = e.man == Man::none ? white : e.owner;
    p.square = e.man == Man::none ? 0 : static_cast<int>(index) & (squares - 1);
    return p;
}

// The endings' slots follow the order of the list `endings`.
int slotOf(Man man, int owner) {
    return man == Man::none ? 0 : 1 + 2 * (static_cast<int>(man) - 1) + owner;
}

struct Table {
    std::vector<std::uint8_t> codes;
    Summary summary;
};

const Table& table(int slot);

Value valueOf(std::uint8_t code) {
    assert(code != illegalCode);
    if (code == drawCode)
        return {0, 0};
    return {code % 2 == 1 ? 1 : -1, code};
}

Value lookUp(const Placement& p) {
    return valueOf(table(slotOf(p.man, p.owner)).codes[indexOf(p)]);
}

void summarize(const Ending& e, Table& t) {
    Summary& s = t.summary;
    for (std::size_t i = 0; i < tableSize; ++i) {
        const std::uint8_t code = t.codes[i];
        if (code == illegalCode)
            continue;
        ++s.legal;
        if (code == drawCode) {
            ++s.draws;
        } else if (code % 2 == 1) {
            ++s.wins;
            if (code > s.longestWin) {
                s.longestWin = code;
                s.longest = placementAt(e, i);
            }
        } else {
            ++s.losses;
        }
    }
}

// Solves one ending by retrograde analysis. Every move that leaves the ending
// (a capture, a promotion) leads into a table solved before. Inside, the
// positions are decided in order of their depth: a position is won in d + 1
// plies as soon as one of its moves reaches a position lost in d, and lost
// once every one of its moves reaches a won position, in one ply more than
// the longest of them.
std::unique_ptr<Table> solve(const Ending& e) {
    auto t = std::make_unique<Table>();
    std::vector<std::uint8_t>& codes = t->codes;
    codes.assign(tableSize, illegalCode);

    if (e.man == Man::none) {
        // The bare kings: nobody can ever mate.
        for (std::size_t i = 0; i < tableSize; i += squares)
            if (isLegal(placementAt(e, i)))
                codes[i] = drawCode;
        summarize(e, *t);
        return t;
    }

    // The tables that moves out of the ending lead to: the bare kings after a
    // capture, the new piece's ending after a promotion.
    const Table* leaving[endingCount] = {};
    leaving[slotOf(Man::none, white)] = &table(slotOf(Man::none, white));
    if (e.man == Man::pawn)
        for (Man m : {Man::queen, Man::rook, Man::bishop, Man::knight})
            leaving[slotOf(m, e.owner)] = &table(slotOf(m, e.owner));

    // The moves that stay in the ending, as the indices they lead to; those
    // of position i start at firstMove[i].
    std::vector<std::uint32_t> firstMove(tableSize + 1, 0);
    std::vector<std::uint32_t> successors;
    successors.reserve(tableSize * 8);
    // Per position: how many of its moves are not known to reach a won
    // position, and the longest loss by a move out of the ending.
    std::vector<std::uint8_t> open(tableSize, 0);
    std::vector<std::uint8_t> lossFloor(tableSize, 0);

    // The positions to decide at each depth. A position whose value is final
    // when it is scheduled gets it at once and spreads it to its predecessors
    // when its depth comes. A win by a move out of the ending is only an
    // upper bound: it is tagged, and counts only if nothing decided the
    // position sooner.
    constexpr std::uint32_t upperBound = std::uint32_t{1} << 31;
    std::vector<std::vector<std::uint32_t>> buckets(1);
    const auto schedule = [&buckets](int depth, std::uint32_t entry) {
        assert(depth < drawCode);
        const auto d = static_cast<std::size_t>(depth);
        if (d >= buckets.size())
            buckets.resize(d + 1);
        buckets[d].push_back(entry);
    };
    std::uint8_t* const code = codes.data();
    const auto decide = [&](int depth, std::size_t index) {
        code[index] = static_cast<std::uint8_t>(depth);
        schedule(depth, static_cast<std::uint32_t>(index));
    };

    Move moves[maxMoves];
    for (std::size_t i = 0; i < tableSize; ++i) {
        firstMove[i] = static_cast<std::uint32_t>(successors.size());
        const Placement p = placementAt(e, i);
        if (!isLegal(p))
            continue;
        codes[i] = drawCode;
        const int n = generateMoves(p, moves);
        if (n == 0) {
            if (inCheck(p))
                decide(0, i);  // checkmate; otherwise stalemate, a draw
            continue;
        }
        int exitWin = noExit;
        int exitLoss = 0;
        bool exitNotLost = false;
        for (int k = 0; k < n; ++k) {
            const Placement q = play(p, moves[k]);
            if (q.man == e.man) {
                successors.push_back(static_cast<std::uint32_t>(indexOf(q)));
                continue;
            }
            const Value v = valueOf(leaving[slotOf(q.man, q.owner)]->codes[indexOf(q)]);
            if (v.result < 0)
                exitWin = std::min(exitWin, v.plies + 1);
            else if (v.result > 0)
                exitLoss = std::max(exitLoss, v.plies + 1);
            if (v.result <= 0)
                exitNotLost = true;
        }
        // A move out of the ending that does not lose keeps the position
        // from ever being lost: count it as a move that never wins.
        const auto staying = successors.size() - firstMove[i];
        open[i] = static_cast<std::uint8_t>(staying + (exitNotLost ? 1 : 0));
        lossFloor[i] = static_cast<std::uint8_t>(exitLoss);
        if (exitWin != noExit)
            schedule(exitWin, static_cast<std::uint32_t>(i) | upperBound);
        if (open[i] == 0)
            decide(exitLoss, i);
    }
    firstMove[tableSize] = static_cast<std::uint32_t>(successors.size());

    // The same moves the other way round: the positions whose moves reach
    // position i are predecessors[firstPredecessor[i]] onwards.
    std::vector<std::uint32_t> firstPredecessor(tableSize + 1, 0);
    for (const std::uint32_t q : successors)
        ++firstPredecessor[q + 1];
    for (std::size_t i = 0; i < tableSize; ++i)
        firstPredecessor[i + 1] += firstPredecessor[i];
    std::vector<std::uint32_t> predecessors(successors.size());
    {
        std::vector<std::uint32_t> cursor(firstPredecessor.begin(), firstPredecessor.end() - 1);
        for (std::size_t i = 0; i < tableSize; ++i)
            for (std::uint32_t k = firstMove[i]; k < firstMove[i + 1]; ++k)
                predecessors[cursor[successors[k]]++] = static_cast<std::uint32_t>(i);
    }
    successors = {};
    firstMove = {};

    const std::uint32_t* const firstPred = firstPredecessor.data();
    const std::uint32_t* const pred = predecessors.data();
    std::uint8_t* const openMoves = open.data();
    for (std::size_t d = 0; d < buckets.size(); ++d) {
        const int depth = static_cast<int>(d);
        for (std::size_t k = 0; k < buckets[d].size(); ++k) {
            const std::uint32_t entry = buckets[d][k];
            const std::uint32_t i = entry & ~upperBound;
            if (entry & upperBound) {
                if (code[i] != drawCode)
                    continue;  // decided sooner, or at this depth by another move
                code[i] = static_cast<std::uint8_t>(depth);
            }
            for (std::uint32_t j = firstPred[i]; j < firstPred[i + 1]; ++j) {
                const std::uint32_t q = pred[j];
                if (code[q] != drawCode)
                    continue;
                if (depth % 2 == 0)
                    decide(depth + 1, q);
                else if (--openMoves[q] == 0)
                    decide(std::max(depth + 1, static_cast<int>(lossFloor[q])), q);
            }
        }
    }

    summarize(e, *t);
    return t;
}

const Table& table(int slot) {
    static std::once_flag solved[endingCount];
    static std::unique_ptr<Table> tables[endingCount];
    std::call_once(solved[slot], [slot] { tables[slot] = solve(endings[slot]); });
    return *tables[slot];
}

}  // namespace

std::string name(const Ending& e) {
    static constexpr const char* letters = "-PNBRQ";
    static constexpr const char* men[] = {"", "pawn", "knight", "bishop", "rook", "queen"};
    const int m = static_cast<int>(e.man);
    if (e.man == Man::none)
        return "KK";
    return std::string("K") + letters[m] + "K, " + (e.owner == white ? "white" : "black") +
           " holds the " + men[m];
}

bool isLegal(const Placement& p) {
    if ((p.side != white && p.side != black) || !isSquare(p.whiteKing) || !isSquare(p.blackKing))
        return false;
    if (distance(p.whiteKing, p.blackKing) <= 1)
        return false;
    if (p.man == Man::none)
        return true;
    if (static_cast<int>(p.man) > static_cast<int>(Man::queen) ||
        (p.owner != white && p.owner != black) || !isSquare(p.square))
        return false;
    if (p.square == p.whiteKing || p.square == p.blackKing)
        return false;
    if (p.man == Man::pawn && (rankOf(p.square) == firstRank || rankOf(p.square) == lastRank))
        return false;
    // Only the man can give check, and only to the king of the side without it.
    const int notToMove = other(p.side);
    return p.owner == notToMove ||
           !attacks(p.man, p.owner, p.square, kingOf(p, notToMove), kingOf(p, p.owner));
}

bool inCheck(const Placement& p) {
    return p.man != Man::none && p.owner != p.side &&
           attacks(p.man, p.owner, p.square, kingOf(p, p.side), kingOf(p, p.owner));
}

int legalMoves(const Placement& p, Move out[maxMoves]) { return generateMoves(p, out); }

Placement play(const Placement& p, const Move& m) {
    Placement q = p;
    q.side = other(p.side);
    int& king = p.side == white ? q.whiteKing : q.blackKing;
    if (m.from == king) {
        king = m.to;
        if (p.man != Man::none && m.to == p.square)
            q = {q.side, q.whiteKing, q.blackKing, Man::none, white, 0};
    } else {
        q.square = m.to;
        if (m.promotion != Man::none)
            q.man = m.promotion;
    }
    return q;
}

std::string fen(const Placement& p) {
    static constexpr const char* letters = " PNBRQ";
    std::string board;
    for (int rank = lastRank; rank >= firstRank; --rank) {
        int empties = 0;
        for (int file = 0; file < boardWidth; ++file) {
            const int s = at(file, rank);
            char c = 0;
            if (s == p.whiteKing)
                c = 'K';
            else if (s == p.blackKing)
                c = 'k';
            else if (p.man != Man::none && s == p.square)
                c = static_cast<char>(letters[static_cast<int>(p.man)] +
                                      (p.owner == white ? 0 : 'a' - 'A'));
            if (c == 0) {
                ++empties;
                continue;
            }
            if (empties > 0)
                board += static_cast<char>('0' + empties);
            empties = 0;
            board += c;
        }
        if (empties > 0)
            board += static_cast<char>('0' + empties);
        if (rank > firstRank)
            board += '/';
    }
    return board + (p.side == white ? " w" : " b") + " - - 0 1";
}

Value value(const Placement& p) {
    assert(isLegal(p));
    return lookUp(p);
}

const Summary& summary(const Ending& e) { return table(slotOf(e.man, e.owner)).summary; }

}  // namespace reference::dtm
