#include "reference/solver.h"

#include <cstdlib>

namespace reference {
namespace {

constexpr int boardWidth = 8;
constexpr int squares = 64;
constexpr int lastRank = 7;

int fileOf(int s) { return s % boardWidth; }
int rankOf(int s) { return s / boardWidth; }
int at(int file, int rank) { return rank * boardWidth + file; }
bool onBoard(int file, int rank) {
    return file >= 0 && file < boardWidth && rank >= 0 && rank < boardWidth;
}

int distance(int a, int b) {
    const int files = std::abs(fileOf(a) - fileOf(b));
    const int ranks = std::abs(rankOf(a) - rankOf(b));
    return files > ranks ? files : ranks;
}

// The squares a king on s can step to, ended by -1.
struct Steps {
    int to[9];
};
Steps kingSteps(int s) {
    Steps steps{};
    int n = 0;
    for (int df = -1; df <= 1; ++df)
        for (int dr = -1; dr <= 1; ++dr)
            if ((df != 0 || dr != 0) && onBoard(fileOf(s) + df, rankOf(s) + dr))
                steps.to[n++] = at(fileOf(s) + df, rankOf(s) + dr);
    steps.to[n] = -1;
    return steps;
}

// A white pawn on pawn attacks the squares diagonally in front of it.
bool pawnAttacks(int pawn, int s) {
    return rankOf(s) == rankOf(pawn) + 1 && std::abs(fileOf(s) - fileOf(pawn)) == 1;
}

// Whether a piece on from attacks target; blocker is the one other square
// that can stand in the way (the white king).
bool pieceAttacks(Piece piece, int from, int target, int blocker) {
    const int df = fileOf(target) - fileOf(from);
    const int dr = rankOf(target) - rankOf(from);
    if (from == target)
        return false;
    if (piece == Piece::knight)
        return (std::abs(df) == 1 && std::abs(dr) == 2) || (std::abs(df) == 2 && std::abs(dr) == 1);
    const bool straight = df == 0 || dr == 0;
    const bool diagonal = std::abs(df) == std::abs(dr);
    const bool moves = piece == Piece::queen    ? straight || diagonal
                       : piece == Piece::rook   ? straight
                                                : diagonal;
    if (!moves)
        return false;
    const int stepFile = (df > 0) - (df < 0);
    const int stepRank = (dr > 0) - (dr < 0);
    for (int f = fileOf(from) + stepFile, r = rankOf(from) + stepRank; at(f, r) != target;
         f += stepFile, r += stepRank)
        if (at(f, r) == blocker)
            return false;
    return true;
}

// Index of a placement in the solution: side, white king, pawn, black king.
std::size_t indexOf(int side, int wk, int pawn, int bk) {
    return ((static_cast<std::size_t>(side) * squares + wk) * squares + pawn) * squares + bk;
}

}  // namespace

bool isLegal(const Position& p) {
    if (p.whiteKing == p.pawn || p.whiteKing == p.blackKing || p.pawn == p.blackKing)
        return false;
    if (rankOf(p.pawn) == 0 || rankOf(p.pawn) == lastRank)
        return false;
    if (distance(p.whiteKing, p.blackKing) <= 1)
        return false;
    return p.side == 1 || !pawnAttacks(p.pawn, p.blackKing);
}

std::string describe(const Position& p) {
    auto name = [](int s) {
        return std::string{static_cast<char>('a' + fileOf(s)), static_cast<char>('1' + rankOf(s))};
    };
    return std::string(p.side == 0 ? "white" : "black") + " to move: K" + name(p.whiteKing) +
           " P" + name(p.pawn) + " - K" + name(p.blackKing);
}

bool promotionWins(Rules rules, Piece piece, int wk, int square, int bk) {
    const bool protectedByKing = distance(wk, square) <= 1;
    if (rules == Rules::queenWinsUnlessTaken)
        return piece == Piece::queen && !(distance(bk, square) <= 1 && !protectedByKing);

    // The black king's moves: never next to the white king, never onto a
    // square the piece attacks (the king's own square no longer shields
    // anything once it steps away), taking the piece only when unprotected.
    bool hasMove = false;
    bool takes = false;
    const Steps steps = kingSteps(bk);
    for (const int* s = steps.to; *s >= 0; ++s) {
        if (distance(*s, wk) <= 1)
            continue;
        if (*s == square) {
            takes = takes || !protectedByKing;
            hasMove = hasMove || !protectedByKing;
            continue;
        }
        if (!pieceAttacks(piece, square, *s, wk))
            hasMove = true;
    }
    if (takes)
        return false;  // king against king
    if (!hasMove)
        return pieceAttacks(piece, square, bk, wk);  // checkmate, or stalemate
    // With black able to move and the piece safe, the outcome is settled by
    // known endgame theory: king and queen, or king and rook, against a lone
    // king win from every position with white to move (white saves an
    // attacked piece first, then mates), and king and bishop or king and
    // knight can never mate at all, so they only draw.
    return piece == Piece::queen || piece == Piece::rook;
}

Solution::Solution(Rules rules) : wins_(indexOf(2, 0, 0, 0), 0) {
    const Piece pieces[] = {Piece::queen, Piece::rook, Piece::bishop, Piece::knight};
    std::vector<Steps> reach(squares);
    for (int s = 0; s < squares; ++s)
        reach[s] = kingSteps(s);

    // The pawn only ever moves forward, so each pawn square depends only on
    // itself and on squares further up the file: solve from the seventh rank
    // down.
    for (int rank = lastRank - 1; rank >= 1; --rank)
        for (int file = 0; file < boardWidth; ++file) {
            const int pawn = at(file, rank);
            const int ahead = pawn + boardWidth;

            // What white wins by a pawn move, which leads out of this pawn
            // square and is therefore already known.
            std::vector<std::uint8_t> pushWins(squares * squares, 0);
            for (int wk = 0; wk < squares; ++wk)
                for (int bk = 0; bk < squares; ++bk) {
                    if (!isLegal({0, wk, pawn, bk}) || wk == ahead || bk == ahead)
                        continue;
                    bool win = false;
                    if (rankOf(ahead) == lastRank) {
                        for (Piece piece : pieces)
                            win = win || promotionWins(rules, piece, wk, ahead, bk);
                    } else {
                        win = wins_[indexOf(1, wk, ahead, bk)] != 0;
                        const int twoAhead = ahead + boardWidth;
                        if (rank == 1 && wk != twoAhead && bk != twoAhead)
                            win = win || wins_[indexOf(1, wk, twoAhead, bk)] != 0;
                    }
                    pushWins[wk * squares + bk] = win;
                }

            // King moves stay on this pawn square: iterate until nothing
            // changes.
            for (bool changed = true; changed;) {
                changed = false;
                for (int wk = 0; wk < squares; ++wk)
                    for (int bk = 0; bk < squares; ++bk) {
                        // White to move.
                        const std::size_t w = indexOf(0, wk, pawn, bk);
                        if (!wins_[w] && isLegal({0, wk, pawn, bk})) {
                            bool win = pushWins[wk * squares + bk] != 0;
                            for (const int* t = reach[wk].to; !win && *t >= 0; ++t)
                                win = *t != pawn && distance(*t, bk) > 1 &&
                                      wins_[indexOf(1, *t, pawn, bk)];
                            if (win) {
                                wins_[w] = 1;
                                changed = true;
                            }
                        }

                        // Black to move: lost when it has a move and every
                        // move leads to a white win, or when it is mated.
                        const std::size_t b = indexOf(1, wk, pawn, bk);
                        if (wins_[b] || !isLegal({1, wk, pawn, bk}))
                            continue;
                        bool hasMove = false;
                        bool escapes = false;
                        for (const int* t = reach[bk].to; !escapes && *t >= 0; ++t) {
                            if (distance(*t, wk) <= 1 || pawnAttacks(pawn, *t))
                                continue;
                            hasMove = true;
                            escapes = *t == pawn || !wins_[indexOf(0, wk, pawn, *t)];
                        }
                        const bool lost = hasMove ? !escapes : pawnAttacks(pawn, bk);
                        if (lost) {
                            wins_[b] = 1;
                            changed = true;
                        }
                    }
            }
        }
}

bool Solution::whiteWins(const Position& p) const {
    return wins_[indexOf(p.side, p.whiteKing, p.pawn, p.blackKing)] != 0;
}

}  // namespace reference
