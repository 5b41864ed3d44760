/*
 * Solves chess endings of two kings and up to two more men by working backwards from the mates,
 * and answers lookups of result, plies to mate and plies to the next capture or pawn move. solve()
 * first solves the endings one capture or promotion away, then runs a Solver and publishes its
 * table in a shared array. A Solver counts the moves of each placement, then runs two ply-by-ply
 * searches over bytes shared by its threads, the second building on the first. The tables hold no
 * en passant rights: the mate search corrects for them after double pushes, and value() looks one
 * move ahead.
 */
#include "four_solver.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include <sys/mman.h>

namespace reference::four {
namespace {

// ---------------------------------------------------------------------------
// The board's geometry.

using Bits = std::uint64_t;
constexpr Bits bit(int s) { return Bits{1} << s; }
// Squares run from 0 (a1) rank by rank, so the low three bits are the file and the rest the rank:
// 28 is file 4, rank 3, the square e4.
constexpr int fileOf(int s) { return s & 7; }
constexpr int rankOf(int s) { return s >> 3; }
// An empty set gives 64, which is no square, so loops test the set first and then drop the bit
// just read with b &= b - 1.
constexpr int lowest(Bits b) { return std::countr_zero(b); }

struct Step {
    int file;
    int rank;
};
// The four straight lines, then the four diagonals.
constexpr Step lines[8] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
constexpr Step jumps[8] = {{1, 2}, {2, 1}, {2, -1}, {1, -2}, {-1, -2}, {-2, -1}, {-2, 1}, {-1, 2}};
constexpr int straight = 1;
constexpr int diagonal = 2;

// Attack sets worked out once for an empty board. between and line let hits() test one slider
// against one target without building its whole reach. Both are 0 for two squares that share no
// line, so line has to be tested before an empty between means a clear path.
struct Geometry {
    Bits king[64]{};
    Bits knight[64]{};
    Bits pawnAttack[2][64]{};
    Bits ray[64][8]{};
    Bits between[64][64]{};
    std::uint8_t line[64][64]{};  // 0 none, straight or diagonal
};

constexpr bool onBoard(int f, int r) { return f >= 0 && f < 8 && r >= 0 && r < 8; }

constexpr Geometry makeGeometry() {
    Geometry g{};
    for (int s = 0; s < 64; ++s) {
        const int f = fileOf(s), r = rankOf(s);
        for (int d = 0; d < 8; ++d) {
            if (onBoard(f + lines[d].file, r + lines[d].rank))
                g.king[s] |= bit((r + lines[d].rank) * 8 + f + lines[d].file);
            if (onBoard(f + jumps[d].file, r + jumps[d].rank))
                g.knight[s] |= bit((r + jumps[d].rank) * 8 + f + jumps[d].file);
            Bits passed = 0;
            for (int tf = f + lines[d].file, tr = r + lines[d].rank; onBoard(tf, tr);
                 tf += lines[d].file, tr += lines[d].rank) {
                const int t = tr * 8 + tf;
                g.ray[s][d] |= bit(t);
                g.line[s][t] = d < 4 ? straight : diagonal;
                // Stored before t itself is added, so the set holds only the squares strictly
                // inside: from a1 to a4 it is a2 and a3, and for neighbours it is empty.
                g.between[s][t] = passed;
                passed |= bit(t);
            }
        }
        for (int df = -1; df <= 1; df += 2) {
            if (onBoard(f + df, r + 1))
                g.pawnAttack[white][s] |= bit((r + 1) * 8 + f + df);
            if (onBoard(f + df, r - 1))
                g.pawnAttack[black][s] |= bit((r - 1) * 8 + f + df);
        }
    }
    return g;
}

constexpr Geometry G = makeGeometry();

// A slider's reach along one line through s (a file or a diagonal): the
// squares up to and including the first man each way. The difference of the
// men and the slider finds the first man above; the same on the board turned
// over (its bytes reversed) the first man below.
Bits alongLine(int s, Bits occ, Bits line) {
    // The line leaves out s, so the slider is not among these men. Subtracting its bit flips the
    // bits from s up to the first man above and leaves those below alone; the exclusive or with
    // the other half keeps just the flipped ones. With s on a1 and one man on a4 (bit 24), up
    // becomes bits 0 to 23, and the result within the file is a2, a3 and a4.
    Bits up = occ & line;
    // Reversing the bytes turns the ranks over but not the files, which works only for lines with
    // at most one square on each rank. That is why reach along a rank comes from a table instead.
    Bits down = __builtin_bswap64(up);
    up -= bit(s);
    down -= __builtin_bswap64(bit(s));
    return (up ^ __builtin_bswap64(down)) & line;
}

struct Lines {
    Bits file[64]{};
    Bits diagonal[64]{};
    Bits antidiagonal[64]{};
    std::uint8_t rank[8][256]{};  // the reach along the first rank from each file, for each set of men on it
};

constexpr Lines makeLines() {
    Lines l{};
    for (int s = 0; s < 64; ++s) {
        // The numbers are positions in the array lines: 2 and 3 run up and down the file, 4 and 7
        // are one diagonal both ways, 5 and 6 the other.
        l.file[s] = G.ray[s][2] | G.ray[s][3];
        l.diagonal[s] = G.ray[s][4] | G.ray[s][7];
        l.antidiagonal[s] = G.ray[s][5] | G.ray[s][6];
    }
    for (int f = 0; f < 8; ++f)
        for (int men = 0; men < 256; ++men) {
            // For a slider on file 3 with men on files 1 and 6 the walks give files 4, 5, 6 and 2,
            // 1, which is 118. The slider's own bit in men makes no difference, as both walks
            // start beside it.
            int reach = 0;
            for (int t = f + 1; t < 8; ++t) {
                reach |= 1 << t;
                if (men & (1 << t))
                    break;
            }
            for (int t = f - 1; t >= 0; --t) {
                reach |= 1 << t;
                if (men & (1 << t))
                    break;
            }
            l.rank[f][men] = static_cast<std::uint8_t>(reach);
        }
    return l;
}

constexpr Lines L = makeLines();

Bits rookReach(int s, Bits occ) {
    const int shift = rankOf(s) * 8;
    const Bits alongRank = Bits{L.rank[fileOf(s)][(occ >> shift) & 255]} << shift;
    return alongRank | alongLine(s, occ, L.file[s]);
}

Bits bishopReach(int s, Bits occ) {
    return alongLine(s, occ, L.diagonal[s]) | alongLine(s, occ, L.antidiagonal[s]);
}

// The squares a man (not a pawn) on s attacks.
Bits reach(Man m, int s, Bits occ) {
    // The reach includes the first man met on each line, whatever his colour, so callers remove
    // their own men and the kings. A pawn gives the empty set, because its attacks depend on its
    // colour and come from G.pawnAttack.
    switch (m) {
    case Man::knight:
        return G.knight[s];
    case Man::bishop:
        return bishopReach(s, occ);
    case Man::rook:
        return rookReach(s, occ);
    case Man::queen:
        return rookReach(s, occ) | bishopReach(s, occ);
    case Man::pawn:
        break;
    }
    return 0;
}

// Whether a man of owner on s attacks t.
bool hits(Man m, int owner, int s, int t, Bits occ) {
    // It does not matter whether s and t are in occ, since between leaves out both ends. Callers
    // can therefore ask about a board with some man lifted off just by clearing his bit.
    switch (m) {
    case Man::pawn:
        return (G.pawnAttack[owner][s] & bit(t)) != 0;
    case Man::knight:
        return (G.knight[s] & bit(t)) != 0;
    case Man::bishop:
        return G.line[s][t] == diagonal && !(G.between[s][t] & occ);
    case Man::rook:
        return G.line[s][t] == straight && !(G.between[s][t] & occ);
    case Man::queen:
        return G.line[s][t] != 0 && !(G.between[s][t] & occ);
    }
    return false;
}

int pawnStep(int owner) { return owner == white ? 8 : -8; }
int lastRank(int owner) { return owner == white ? 7 : 0; }
int startRank(int owner) { return owner == white ? 1 : 6; }
// The rank a double push passes over, and the one it lands on.
int passedRank(int owner) { return owner == white ? 2 : 5; }
int doubleRank(int owner) { return owner == white ? 3 : 4; }

// ---------------------------------------------------------------------------
// Boards: the working form of a placement.

struct Board {
    int side = white;
    int king[2]{};
    int count = 0;
    // Only the first count entries mean anything. Slots and indices expect the men in the order
    // canonicalize() gives; a board fresh from a promotion may have them the other way round.
    Man man[2]{};
    int owner[2]{};
    int sq[2]{};
};

Bits occupancy(const Board& b) {
    Bits o = bit(b.king[0]) | bit(b.king[1]);
    for (int i = 0; i < b.count; ++i)
        o |= bit(b.sq[i]);
    return o;
}

// The king test makes two kings side by side count as an attack, which is how generateMoves()
// refuses a step next to the other king.
bool attackedBy(const Board& b, int target, int by, Bits occ) {
    if (G.king[b.king[by]] & bit(target))
        return true;
    for (int i = 0; i < b.count; ++i)
        if (b.owner[i] == by && hits(b.man[i], by, b.sq[i], target, occ))
            return true;
    return false;
}

// Adds the men one by one, so a square off the board or used twice is refused before a geometry
// table is indexed with it. At the end seen is the full occupancy, ready for the last test: the
// side not to move may not be in check.
bool boardLegal(const Board& b) {
    Bits seen = 0;
    const int all[4] = {b.king[0], b.king[1], b.sq[0], b.sq[1]};
    for (int k = 0; k < 2 + b.count; ++k) {
        if (all[k] < 0 || all[k] >= 64 || (seen & bit(all[k])))
            return false;
        seen |= bit(all[k]);
    }
    if (G.king[b.king[0]] & bit(b.king[1]))
        return false;
    for (int i = 0; i < b.count; ++i)
        if (b.man[i] == Man::pawn && (rankOf(b.sq[i]) == 0 || rankOf(b.sq[i]) == 7))
            return false;
    return !attackedBy(b, b.king[1 - b.side], b.side, seen);
}

bool boardInCheck(const Board& b) {
    return attackedBy(b, b.king[b.side], 1 - b.side, occupancy(b));
}

// Closes the gap, so the second man may go from index 1 to index 0. Indices held from before the
// call can be out of date after it, which is why a mover is placed first and the taken man removed
// second.
void removeMan(Board& b, int j) {
    if (j == 0 && b.count == 2) {
        b.man[0] = b.man[1];
        b.owner[0] = b.owner[1];
        b.sq[0] = b.sq[1];
    }
    --b.count;
}

int manAt(const Board& b, int s) {
    for (int i = 0; i < b.count; ++i)
        if (b.sq[i] == s)
            return i;
    return -1;
}

// The canonical key of a man: white's before black's, then queen first.
int keyOf(Man m, int owner) { return owner * 5 + (4 - static_cast<int>(m)); }

// Lookups depend on this order, since a pair of men has its table under one order only. Two men
// alike in kind and colour are left as they are, so swapping their squares gives a second index
// for the same position.
void canonicalize(Board& b) {
    if (b.count == 2 && keyOf(b.man[0], b.owner[0]) > keyOf(b.man[1], b.owner[1])) {
        std::swap(b.man[0], b.man[1]);
        std::swap(b.owner[0], b.owner[1]);
        std::swap(b.sq[0], b.sq[1]);
    }
}

// Slot 0 is the bare kings, 1 to 10 one man by key, and 11 to 110 two men as a 10 by 10 square.
// White rook (key 1) with black pawn (key 9) is 11 + 10 + 9 = 30.
constexpr int slotCount = 111;
int slotOf(const Ending& e) {
    if (e.count == 0)
        return 0;
    const int k0 = keyOf(e.men[0].man, e.men[0].owner);
    if (e.count == 1)
        return 1 + k0;
    return 11 + k0 * 10 + keyOf(e.men[1].man, e.men[1].owner);
}

Ending endingOf(const Board& b) {
    Ending e;
    e.count = b.count;
    for (int i = 0; i < b.count; ++i)
        e.men[i] = {b.man[i], b.owner[i]};
    return e;
}

// The fields are digits of base 64 with the side on top. With one man, white to move, kings on e1
// (4) and e8 (60) and the man on a1 (0), the index is 4 * 4096 + 60 * 64 + 0 = 20224.
// forEachUnmove() and initialise() work on these fields by shifts, so the layout cannot change
// here alone.
std::size_t boardIndex(const Board& b) {
    std::size_t x = static_cast<std::size_t>(b.side);
    x = x * 64 + static_cast<std::size_t>(b.king[0]);
    x = x * 64 + static_cast<std::size_t>(b.king[1]);
    for (int i = 0; i < b.count; ++i)
        x = x * 64 + static_cast<std::size_t>(b.sq[i]);
    return x;
}

// Undoes boardIndex() by peeling six bits at a time off the low end, so the men come out last to
// first. Any index below placementCount() gives squares on the board, but the placement need not
// be legal.
Board boardAt(const Ending& e, std::size_t x) {
    Board b;
    b.count = e.count;
    for (int i = e.count - 1; i >= 0; --i) {
        b.sq[i] = static_cast<int>(x & 63);
        b.man[i] = e.men[i].man;
        b.owner[i] = e.men[i].owner;
        x >>= 6;
    }
    b.king[1] = static_cast<int>(x & 63);
    x >>= 6;
    b.king[0] = static_cast<int>(x & 63);
    x >>= 6;
    b.side = static_cast<int>(x);
    return b;
}

// The en passant square is dropped; callers that need it hand it to the move generator separately.
Board toBoard(const Placement& p) {
    Board b;
    b.side = p.side;
    b.king[white] = p.whiteKing;
    b.king[black] = p.blackKing;
    b.count = p.ending.count;
    for (int i = 0; i < b.count; ++i) {
        b.man[i] = p.ending.men[i].man;
        b.owner[i] = p.ending.men[i].owner;
        b.sq[i] = p.squares[i];
    }
    return b;
}

Placement toPlacement(const Board& b) {
    Placement p;
    p.ending = endingOf(b);
    p.side = b.side;
    p.whiteKing = b.king[white];
    p.blackKing = b.king[black];
    for (int i = 0; i < b.count; ++i)
        p.squares[i] = b.sq[i];
    return p;
}

// ---------------------------------------------------------------------------
// Moves forward and back.

struct MoveInfo {
    int from = 0;
    int to = 0;
    // Means something only when promotes is set; other moves keep the queen here.
    Man promotion = Man::queen;
    bool promotes = false;
    bool capture = false;
    bool pawn = false;
    bool doublePush = false;
};

// Calls f(after, info) for every legal move of b; after has the other side to
// move and, on a capture or promotion, its men possibly out of canonical
// order. ep is the en passant square or -1. With Bulk, the king's and the
// pieces' moves that neither take nor can leave the king in check are not
// made one by one: bulk(n) is told how many there are.
template <bool Bulk, class F, class B>
void generateMoves(const Board& b, int ep, F&& f, B&& bulk) {
    const int us = b.side, them = 1 - us;
    const Bits occ = occupancy(b);
    Bits own = bit(b.king[us]), enemy = 0;
    for (int i = 0; i < b.count; ++i)
        (b.owner[i] == us ? own : enemy) |= bit(b.sq[i]);
    Bits never = own | bit(b.king[them]);
    // Legality is tested on the finished board with its own occupancy, so pins, discovered checks
    // and the pawn that vanishes in an en passant capture need no special care.
    auto emit = [&](Board& a, const MoveInfo& m) {
        a.side = them;
        if (!attackedBy(a, a.king[us], them, occupancy(a)))
            f(a, m);
    };
    bool check = false;
    Bits free = 0;  // pieces that may go anywhere they reach
    if constexpr (Bulk) {
        const int k = b.king[us];
        check = attackedBy(b, k, them, occ);
        // The squares the other side covers. Sliders are measured with our king lifted off;
        // otherwise his own body would hide the square behind him, and stepping straight back from
        // a rook's check would be counted as legal.
        Bits danger = G.king[b.king[them]];
        for (int j = 0; j < b.count; ++j) {
            if (b.owner[j] != them)
                continue;
            if (b.man[j] == Man::pawn)
                danger |= G.pawnAttack[them][b.sq[j]];
            else
                danger |= reach(b.man[j], b.sq[j], occ ^ bit(k));
        }
        // Steps onto an enemy man stay out of this count, since they are captures and have to be
        // made for f to see them.
        const Bits steps = G.king[k] & ~never & ~enemy;
        bulk(std::popcount(steps & ~danger));
        never |= steps;  // the king's steps that take nothing are done
        // In check no piece is marked free. Otherwise a piece is pinned if an enemy man hits the
        // king once that piece is lifted off. A pinned piece may still have legal moves along the
        // line, so its moves are made and tested one by one.
        for (int i = 0; i < b.count; ++i) {
            if (b.owner[i] != us || b.man[i] == Man::pawn || check)
                continue;
            bool pinned = false;
            for (int j = 0; j < b.count; ++j)
                if (b.owner[j] == them && hits(b.man[j], them, b.sq[j], k, occ ^ bit(b.sq[i])))
                    pinned = true;
            if (!pinned)
                free |= bit(b.sq[i]);
        }
    }
    // With Bulk only the king's captures are left here, because his other steps were added to
    // never.
    for (Bits t = G.king[b.king[us]] & ~never; t; t &= t - 1) {
        const int to = lowest(t);
        Board a = b;
        a.king[us] = to;
        MoveInfo m{b.king[us], to};
        if (enemy & bit(to)) {
            removeMan(a, manAt(a, to));
            m.capture = true;
        }
        emit(a, m);
    }
    for (int i = 0; i < b.count; ++i) {
        if (b.owner[i] != us)
            continue;
        const int s = b.sq[i];
        if (b.man[i] != Man::pawn) {
            Bits targets = reach(b.man[i], s, occ) & ~own & ~bit(b.king[them]);
            if (Bulk && (free & bit(s))) {
                bulk(std::popcount(targets & ~enemy));
                targets &= enemy;
            }
            for (Bits t = targets; t; t &= t - 1) {
                const int to = lowest(t);
                Board a = b;
                a.sq[i] = to;
                MoveInfo m{s, to};
                if (enemy & bit(to)) {
                    // There are at most two extra men, so the one that man i takes is number 1 -
                    // i. The mover's square is set before this, because the removal can shift him
                    // to index 0.
                    removeMan(a, 1 - i);
                    m.capture = true;
                }
                emit(a, m);
            }
            continue;
        }
        const int step = pawnStep(us);
        auto pawnTo = [&](int to, bool capture, bool twice) {
            MoveInfo m{s, to};
            m.pawn = true;
            m.capture = capture;
            m.doublePush = twice;
            if (rankOf(to) != lastRank(us)) {
                Board a = b;
                a.sq[i] = to;
                if (capture)
                    removeMan(a, 1 - i);
                emit(a, m);
                return;
            }
            m.promotes = true;
            for (Man pr : {Man::queen, Man::rook, Man::bishop, Man::knight}) {
                Board a = b;
                a.sq[i] = to;
                a.man[i] = pr;
                if (capture)
                    removeMan(a, 1 - i);
                m.promotion = pr;
                emit(a, m);
            }
        };
        // On a legal board a pawn stands on neither the first nor the last rank, so the square
        // ahead exists.
        const int one = s + step;
        if (!(occ & bit(one))) {
            pawnTo(one, false, false);
            if (rankOf(s) == startRank(us) && !(occ & bit(one + step)))
                pawnTo(one + step, false, true);
        }
        for (Bits t = G.pawnAttack[us][s] & enemy; t; t &= t - 1)
            pawnTo(lowest(t), true, false);
        if (ep >= 0 && (G.pawnAttack[us][s] & bit(ep)) && !(occ & bit(ep))) {
            // The pawn to be taken stands one step behind the target as the capturer sees it: a
            // white pawn taking on e6 (44) removes the black pawn on e5 (36).
            const int victim = manAt(b, ep - step);
            if (victim >= 0 && b.man[victim] == Man::pawn && b.owner[victim] == them) {
                Board a = b;
                a.sq[i] = ep;
                removeMan(a, victim);
                MoveInfo m{s, ep};
                m.pawn = true;
                m.capture = true;
                emit(a, m);
            }
        }
    }
}

template <class F>
void forEachMove(const Board& b, int ep, F&& f) {
    generateMoves<false>(b, ep, f, [](int) {});
}

// Calls f(index, twice) with the index of every placement before t from which
// a move of the side that just moved leads to t without a capture or
// promotion; twice marks a double push. Pawn moves only when pawns is set.
// The placements before are legal: the side to move in t is not in check in
// them, and the kings stand apart.
template <class F, class P>
void forEachUnmove(const Board& t, bool pawns, P&& prefetch, F&& f) {
    // c has just made the move that is to be taken back; v is to move in t.
    const int c = 1 - t.side, v = t.side;
    const int n = t.count;
    const Bits occ = occupancy(t);
    const int vk = t.king[v];
    // The index of t with the other side to move. The side lies above two kings and n men of six
    // bits each, so with two men it is bit 24.
    const std::size_t base = boardIndex(t) ^ (std::size_t{1} << (6 * (2 + n)));
    // The squares a man may have come from to `to` without leaving the king
    // of v in check in the placement before.
    auto safe = [&](int mover, int to, Bits froms, bool king, Man m) {
        // The board with the mover in the air. In the placement before, c is to move, so a square
        // is ruled out if the mover would already attack the king of v from it. Piece attacks run
        // both ways and can be looked up from the king's square; a pawn's are looked up there with
        // the other colour's pattern.
        const Bits o = occ ^ bit(to);
        if (king) {
            froms &= ~G.king[vk];
        } else if (m == Man::pawn) {
            froms &= ~G.pawnAttack[v][vk];
        } else if (m == Man::knight) {
            froms &= ~G.knight[vk];
        } else {
            froms &= ~reach(m, vk, o);
        }
        for (int j = 0; j < n; ++j) {
            if (j == mover || t.owner[j] != c || !hits(t.man[j], c, t.sq[j], vk, o))
                continue;
            froms &= G.between[t.sq[j]][vk];  // only a man standing in the way saves the king
        }
        return froms;
    };
    // The placements before are gathered first and then visited, so that
    // the memory they are read from is asked for all at once.
    std::size_t found[64];
    // Room for 64 is enough: a king has at most 8 squares to come from and each of two queens 27,
    // which makes 62.
    bool doubled[64];
    int count = 0;
    auto emit = [&](int shift, int to, Bits froms, bool twice) {
        // The field at shift holds exactly `to`, so taking it away leaves zeros without a borrow,
        // and each from square can simply be added in.
        const std::size_t clear = base - (static_cast<std::size_t>(to) << shift);
        for (; froms; froms &= froms - 1) {
            found[count] = clear + (static_cast<std::size_t>(lowest(froms)) << shift);
            doubled[count++] = twice;
        }
    };
    {
        // White's king lies one field above black's, hence the extra 6 bits. The man passed to
        // safe() is not looked at when king is set.
        const int to = t.king[c];
        emit(6 * (n + (c == white ? 1 : 0)), to, safe(-1, to, G.king[to] & ~occ, true, Man::queen), false);
    }
    for (int i = 0; i < n; ++i) {
        if (t.owner[i] != c)
            continue;
        const int to = t.sq[i];
        const int shift = 6 * (n - 1 - i);
        if (t.man[i] != Man::pawn) {
            emit(shift, to, safe(i, to, reach(t.man[i], to, occ) & ~occ, false, t.man[i]), false);
            continue;
        }
        if (!pawns)
            continue;
        const int step = pawnStep(c);
        const int back = to - step;
        // With the square behind it taken, the pawn can have come neither one step nor two.
        if (occ & bit(back))
            continue;
        if (rankOf(back) != lastRank(1 - c))  // a pawn never stands on its first rank
            emit(shift, to, safe(i, to, bit(back), false, Man::pawn), false);
        if (rankOf(to) == doubleRank(c) && !(occ & bit(back - step)))
            emit(shift, to, safe(i, to, bit(back - step), false, Man::pawn), true);
    }
    for (int k = 0; k < count; ++k)
        prefetch(found[k]);
    for (int k = 0; k < count; ++k)
        f(found[k], doubled[k]);
}

// ---------------------------------------------------------------------------
// Values as bytes: dtm + 1 (odd dtm a win, even a loss), 0 a draw.

constexpr std::uint8_t drawByte = 0;
// Byte 1 is mated on the spot, 2 mates in one ply, 3 is mated in two. While the mate search runs,
// 0 also marks placements not decided yet, so it must not pass for a win although it is even.
bool winByte(std::uint8_t v) { return v != 0 && (v & 1) == 0; }
bool lossByte(std::uint8_t v) { return (v & 1) != 0; }
// The byte for the side that moved into a position of value v.
std::uint8_t negate(std::uint8_t v) {
    // The extra ply also turns a loss into a win and back: 1 becomes 2, and 2 becomes 3. At 255
    // the sum would wrap to 0 and read as a draw, so the program stops instead.
    if (v == drawByte)
        return drawByte;
    if (v == 255) {
        std::fprintf(stderr, "reference::four: a depth beyond 253 plies\n");
        std::abort();
    }
    return static_cast<std::uint8_t>(v + 1);
}
// Higher is better for the side to move.
int score(std::uint8_t v) {
    // Quick wins beat slow ones and slow losses beat quick ones: bytes 2 and 6 score 998 and 994,
    // bytes 1 and 7 score -999 and -993.
    if (v == drawByte)
        return 0;
    return winByte(v) ? 1000 - v : -1000 + v;
}

// Relaxed order is enough in these helpers: no other data is published through the bytes, and the
// threads are joined after each ply, which makes its writes visible to the next.
std::uint8_t load(const std::uint8_t& x) {
    return std::atomic_ref<std::uint8_t>(const_cast<std::uint8_t&>(x)).load(std::memory_order_relaxed);
}
void store(std::uint8_t& x, std::uint8_t v) {
    std::atomic_ref<std::uint8_t>(x).store(v, std::memory_order_relaxed);
}
// Succeeds for only one of the threads that try at once, so a placement won by several moves is
// still pushed a single time.
bool claim(std::uint8_t& x, std::uint8_t v) {
    std::uint8_t zero = 0;
    return std::atomic_ref<std::uint8_t>(x).compare_exchange_strong(zero, v, std::memory_order_relaxed);
}
// Returns the value before.
std::uint8_t decrement(std::uint8_t& x) {
    // The thread that gets 1 back has taken the last open move and is the one that settles the
    // placement.
    return std::atomic_ref<std::uint8_t>(x).fetch_sub(1, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// Threads.

std::atomic<unsigned> threadCount{0};

// 0 means that no number was set. hardware_concurrency() may itself return 0 when it cannot tell,
// and then one thread does the work.
unsigned threads() {
    const unsigned n = threadCount.load();
    if (n)
        return n;
    const unsigned h = std::thread::hardware_concurrency();
    return h ? h : 1;
}

// Calls f(worker, begin, end) over [0, total) in chunks, on at most `most`
// threads numbered from 0.
template <class F>
void parallelFor(unsigned most, std::size_t total, std::size_t chunk, F&& f) {
    // Threads draw chunks from a shared counter, so a slow chunk does not hold up the rest. The
    // caller works as number 0, and helper numbers stay below most, so they can index lists kept
    // per thread. After the joins all that f wrote is visible to the caller.
    std::atomic<std::size_t> next{0};
    auto work = [&](unsigned worker) {
        for (;;) {
            const std::size_t b = next.fetch_add(chunk);
            if (b >= total)
                return;
            f(worker, b, std::min(b + chunk, total));
        }
    };
    const unsigned n = static_cast<unsigned>(std::min<std::size_t>(most, (total + chunk - 1) / chunk));
    std::vector<std::thread> helpers;
    for (unsigned k = 1; k < n; ++k)
        helpers.emplace_back(work, k);
    work(0);
    for (std::thread& h : helpers)
        h.join();
}

// Zeroed memory in large pages where the system gives them: the searches
// jump about tables of tens of megabytes. The pages are zeroed when first
// touched, by whichever thread touches them.
constexpr std::size_t largePage = std::size_t{2} << 20;
std::size_t roundedToPages(std::size_t bytes) { return (bytes + largePage - 1) / largePage * largePage; }

void* bigZeroed(std::size_t bytes) {
    const std::size_t n = roundedToPages(bytes);
    void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        std::fprintf(stderr, "reference::four: out of memory\n");
        std::abort();
    }
#ifdef MADV_HUGEPAGE
    // Only a hint, so its result is not looked at: the memory works the same in small pages.
    madvise(p, n, MADV_HUGEPAGE);
#endif
    return p;
}

// bytes has to be the number given to bigZeroed(), since both round it up in the same way to find
// the length of the mapping.
void bigFree(void* p, std::size_t bytes) {
    if (p)
        munmap(p, roundedToPages(bytes));
}

// ---------------------------------------------------------------------------
// The tables.

std::recursive_mutex solveMutex;
// Filled under solveMutex but read without it: a pointer is stored with release order once its
// table is complete, so a reader that loads it with acquire order sees the bytes too. The array
// owns the tables. The lock is recursive because solve() calls itself for the endings it depends
// on.
std::array<std::atomic<Table*>, slotCount> tables{};

// The same position with the colours exchanged and the board turned over
// from white's side to black's.
Board colourFlip(const Board& b) {
    // The exclusive or with 56 turns over the three rank bits and keeps the file: e2 (12) becomes
    // e7 (52). New colours can change the order of the men, so the result is made canonical before
    // it serves as an index.
    Board f = b;
    f.side = 1 - b.side;
    f.king[white] = b.king[black] ^ 56;
    f.king[black] = b.king[white] ^ 56;
    for (int i = 0; i < b.count; ++i) {
        f.owner[i] = 1 - b.owner[i];
        f.sq[i] = b.sq[i] ^ 56;
    }
    canonicalize(f);
    return f;
}

// The squares stay 0 throughout, as only the men and their owners matter here.
Ending colourFlip(const Ending& e) {
    Board b;
    b.count = e.count;
    for (int i = 0; i < e.count; ++i) {
        b.man[i] = e.men[i].man;
        b.owner[i] = e.men[i].owner;
    }
    return endingOf(colourFlip(b));
}

// Whether an ending is solved as it stands; the other colour order of a
// four-man ending is read through a colour flip. The small endings are all
// solved as they stand: the searches of the larger ones read them often.
bool solvedDirectly(const Ending& e) { return e.count < 2 || slotOf(e) <= slotOf(colourFlip(e)); }

// The depth-to-mate byte of a canonical board in its table.
std::uint8_t dtmOf(const Table& t, const Board& b) {
    if (t.flipOf)
        return t.flipOf->dtm[boardIndex(colourFlip(b))];
    return t.dtm[boardIndex(b)];
}

// The byte of a capture or promotion for the side that makes it.
std::uint8_t exitByte(Board a) {
    // A promotion can put the men out of order, so they are sorted first. The table has to be in
    // place already, as the pointer is used without a test; solve() and solveAsItStands() see to
    // that by solving successors() before they start a Solver.
    canonicalize(a);
    const Table* t = tables[slotOf(endingOf(a))].load(std::memory_order_acquire);
    return negate(dtmOf(*t, a));
}

// The best en passant capture in t for its side to move as a byte, or -1 when
// there is none (no pawn of the other side that could just have pushed twice
// with a pawn beside it to take it).
int enPassantByte(const Board& t) {
    const int us = t.side, them = 1 - us;
    int best = -1;
    for (int j = 0; j < t.count; ++j) {
        if (t.man[j] != Man::pawn || t.owner[j] != them)
            continue;
        const int q = t.sq[j];
        const int step = pawnStep(them);
        if (rankOf(q) != doubleRank(them))
            continue;
        const Bits occ = occupancy(t);
        // The pawn can have come two squares only if the square it passed and the one it left are
        // both empty now.
        if (occ & (bit(q - step) | bit(q - 2 * step)))
            continue;
        const int ep = q - step;
        forEachMove(t, ep, [&](const Board& a, const MoveInfo& m) {
            // The square ep is known to be empty, so a pawn capture that lands there is en
            // passant.
            if (m.pawn && m.to == ep && m.capture) {
                const std::uint8_t v = exitByte(a);
                if (best < 0 || score(v) > score(static_cast<std::uint8_t>(best)))
                    best = v;
            }
        });
    }
    return best;
}

bool bothPawns(const Ending& e) {
    bool w = false, b = false;
    for (int i = 0; i < e.count; ++i)
        if (e.men[i].man == Man::pawn)
            (e.men[i].owner == white ? w : b) = true;
    return w && b;
}

// A placement that a double push may have led to and in which en passant is legal. Its own table
// byte ignores that capture, so mateSearch() treats the double push into it apart; done is set
// once the push has been passed on.
struct EnPassantNode {
    std::size_t index;  // the placement after a double push
    std::uint8_t capture;  // the byte of the en passant capture for its side to move
    bool done = false;
};

constexpr int levelCount = 256;

// The placements one thread found for each later ply.
struct Found {
    std::array<std::vector<std::uint32_t>, levelCount> set;        // values already written
    std::array<std::vector<std::uint32_t>, levelCount> scheduled;  // wins by a capture or promotion
    // The deepest ply this thread has noted anything for; the searches run at least that far.
    int top = 0;
};

// Makes the table of one ending. run() works once, since it hands the table over. The byte arrays
// are all indexed by boardIndex() and changed by several threads through the atomic helpers, while
// each thread keeps its own lists and needs no lock for them. The tables of successors() have to
// exist before it starts.
class Solver {
public:
    Solver(const Ending& e, unsigned threads) : e_(e), threads_(threads), found_(threads) {
        size_ = placementCount(e);
        table_ = std::make_unique<Table>();
        table_->ending = e;
        table_->size = size_;
        // One block holds the bytes of both depths, and ~Table frees it as a whole through dtm.
        // Fresh memory is zero, so every placement starts out undecided.
        table_->dtm = static_cast<std::uint8_t*>(bigZeroed(2 * size_));
        table_->dtz = table_->dtm + size_;
        dtm_ = table_->dtm;
        dtz_ = table_->dtz;
        count_ = static_cast<std::uint8_t*>(bigZeroed(size_));
        exit_ = static_cast<std::uint8_t*>(bigZeroed(size_));
        quiet_ = static_cast<std::uint8_t*>(bigZeroed(size_));
        hasEp_ = bothPawns(e);
        // One bit for each placement. The smallest ending has 8192 of them, so the division by 64
        // leaves no remainder.
        now_.assign(size_ / 64, 0);
        next_.assign(size_ / 64, 0);
    }
    ~Solver() {
        bigFree(count_, size_);
        bigFree(exit_, size_);
        bigFree(quiet_, size_);
    }
    Solver(const Solver&) = delete;
    Solver& operator=(const Solver&) = delete;

    std::unique_ptr<Table> run() {
        const bool tell = std::getenv("FOUR_SOLVER_PHASES") != nullptr;
        auto t0 = std::chrono::steady_clock::now();
        auto phase = [&](const char* what) {
            const auto t1 = std::chrono::steady_clock::now();
            if (tell)
                std::fprintf(stderr, "%s %s %.2f s\n", name(e_).c_str(), what,
                             std::chrono::duration<double>(t1 - t0).count());
            t0 = t1;
        };
        // The order is fixed. The mate search needs the counts and exits from initialise(); the
        // zeroing search takes wins and losses from finished depth-to-mate bytes and then
        // overwrites count_.
        initialise();
        phase("moves counted");
        mateSearch();
        phase("mate search");
        zeroingSearch();
        phase("zeroing search");
        std::atomic<bool> bad{false};
        // Holds the two searches against each other: the same placements must be draws in both,
        // and no win or loss may still carry one of the pending marks 254 and 255.
        parallelFor(threads_, size_, chunk, [&](unsigned, std::size_t begin, std::size_t end) {
            for (std::size_t x = begin; x < end; ++x)
                if ((dtm_[x] == drawByte) != (dtz_[x] == drawByte) || dtz_[x] >= pendingLoss)
                    bad = true;
        });
        if (bad) {
            std::fprintf(stderr, "reference::four: %s: the results of the two searches differ\n",
                         name(e_).c_str());
            std::abort();
        }
        return std::move(table_);
    }

private:
    // A multiple of 64 * 64 = 4096, the placements two men have for one pair of kings;
    // initialise() relies on that when it skips such a block.
    static constexpr std::size_t chunk = 1 << 14;
    // In count_ this marks a placement that is not to be counted down: it has a capture or
    // promotion that wins or draws, or no move at all. Real counts stay far below it, at most 62
    // for a king and two queens.
    static constexpr std::uint8_t noLoss = 255;
    // Depth-to-zeroing bytes of wins and losses not yet reached.
    static constexpr std::uint8_t pendingLoss = 254;
    static constexpr std::uint8_t pendingWin = 255;

    // Notes that x has its value at ply `level`: the next ply's go to a
    // set of bits, so that they are taken in the order of the table.
    void push(unsigned w, int level, std::size_t x) {
        if (level >= levelCount - 1) {
            std::fprintf(stderr, "reference::four: a depth beyond 253 plies\n");
            std::abort();
        }
        Found& f = found_[w];
        f.top = std::max(f.top, level);
        // level_ starts at -2, so whatever is found before the first ply goes to the lists. During
        // a search a loss drawn out by a capture can belong to a ply beyond the next, and it waits
        // there too. The bits are set atomically because 64 placements share a word.
        if (level == level_ + 1) {
            std::atomic_ref<std::uint64_t>(next_[x >> 6]).fetch_or(bit(static_cast<int>(x & 63)),
                                                                  std::memory_order_relaxed);
            return;
        }
        f.set[level].push_back(static_cast<std::uint32_t>(x));
    }

    // The loops ask for this again before each ply, since the ply just searched may have added
    // deeper ones.
    int top() const {
        int t = epTop_;
        for (const Found& f : found_)
            t = std::max(t, f.top);
        return t;
    }

    // Calls visit(worker, x) for every placement of ply n, in the order of the
    // table; scheduled wins become wins now unless they already won sooner.
    template <class V>
    void forEachOfPly(int n, V&& visit) {
        // next_ was filled while the ply before was searched. It is cleared after the swap, so
        // that the pushes of this ply start from nothing.
        std::swap(now_, next_);
        std::fill(next_.begin(), next_.end(), 0);
        auto mark = [&](std::size_t x) { now_[x >> 6] |= bit(static_cast<int>(x & 63)); };
        for (Found& f : found_) {
            for (std::uint32_t x : f.set[n])
                mark(x);
            std::vector<std::uint32_t>().swap(f.set[n]);
        }
        for (Found& f : found_) {
            // A capture that mates in 5 plies is written here as byte 6, but only if no other move
            // has already given a win as quick. This has to come before the visits, which pass the
            // win on.
            for (std::uint32_t x : f.scheduled[n])
                if (dtm_[x] == 0) {
                    dtm_[x] = static_cast<std::uint8_t>(n + 1);
                    mark(x);
                }
            std::vector<std::uint32_t>().swap(f.scheduled[n]);
        }
        // push() compares with this to pick out what belongs to ply n + 1, so it has to be set
        // before the visits begin.
        level_ = n;
        // Large runs of the table to each thread: the placements one move
        // before lie mostly near, and two threads writing the same lines of
        // memory would slow each other down.
        const std::size_t run = std::max<std::size_t>(64, now_.size() / (8 * threads_));
        // With two men there are 33554432 / 64 = 524288 words, so eight threads take runs of 8192.
        // Threads read now_ and set bits in next_, so a ply does not grow while it is visited.
        parallelFor(threads_, now_.size(), run, [&](unsigned w, std::size_t begin, std::size_t end) {
            for (std::size_t k = begin; k < end; ++k)
                for (std::uint64_t word = now_[k]; word; word &= word - 1)
                    visit(w, k * 64 + static_cast<std::size_t>(lowest(word)));
        });
    }

    // Every placement once: its moves within the ending counted, the best of
    // its captures and promotions, mates and stalemates.
    void initialise() {
        std::mutex m;
        parallelFor(threads_, size_, chunk, [&](unsigned w, std::size_t begin, std::size_t end) {
            std::vector<EnPassantNode> nodes;
            Found& f = found_[w];
            const int kingShift = 6 * e_.count;
            const std::size_t men = (std::size_t{1} << kingShift) - 1;
            for (std::size_t x = begin; x < end; ++x) {
                // The kings are read straight from the index without building a board; the mask
                // drops the side, which lies above the white king.
                const int wk = static_cast<int>((x >> (kingShift + 6)) & 63);
                const int bk = static_cast<int>((x >> kingShift) & 63);
                if (wk == bk || (G.king[wk] & bit(bk))) {
                    // Goes to the last placement with these kings, and the loop's own step leads
                    // on to the next pair. Chunks hold whole blocks, so the jump stays inside this
                    // one.
                    x |= men;  // no placement with these kings is legal
                    continue;
                }
                const Board b = boardAt(e_, x);
                if (!boardLegal(b))
                    continue;
                // Stands unless a real count replaces it below, which happens only when the
                // placement has a move and none of its captures and promotions wins or draws.
                count_[x] = noLoss;
                int inside = 0, quiet = 0, best = INT_MIN;
                std::uint8_t bestByte = 0;
                bool any = false;
                // Moves counted in bulk belong to the king or the pieces and take nothing, so they
                // are quiet as well as inside the ending.
                auto several = [&](int k) {
                    inside += k;
                    quiet += k;
                    any = any || k > 0;
                };
                // En passant is left out, as an index has no field for the right to it;
                // enPassantByte() below finds the placements where it can matter.
                generateMoves<true>(b, -1, [&](const Board& a, const MoveInfo& mv) {
                    any = true;
                    if (mv.capture || mv.promotes) {
                        const std::uint8_t v = exitByte(a);
                        if (score(v) > best) {
                            best = score(v);
                            bestByte = v;
                        }
                        return;
                    }
                    ++inside;
                    if (!mv.pawn)
                        ++quiet;
                }, several);
                quiet_[x] = static_cast<std::uint8_t>(quiet);
                if (hasEp_) {
                    const int v = enPassantByte(b);
                    if (v >= 0) {
                        nodes.push_back({x, static_cast<std::uint8_t>(v)});
                        // The mate search has to run at least to the depth of this capture, or a
                        // result that hangs on it would be missed. A drawing capture has no depth.
                        if (v != drawByte)
                            epTopLocal(v - 1, m);
                    }
                }
                if (!any) {
                    if (boardInCheck(b)) {
                        dtm_[x] = 1;  // checkmated: a loss in 0
                        push(w, 0, x);
                    }
                    continue;  // stalemate: a draw
                }
                const bool hasExit = best != INT_MIN;
                // Such a placement cannot be lost, so count_ keeps noLoss. A winning exit is
                // scheduled at its own ply, byte 6 at ply 5, because a quiet move may still win
                // sooner.
                if (hasExit && (winByte(bestByte) || bestByte == drawByte)) {
                    exit_[x] = bestByte;
                    if (winByte(bestByte)) {
                        f.scheduled[bestByte - 1].push_back(static_cast<std::uint32_t>(x));
                        f.top = std::max(f.top, bestByte - 1);
                    }
                } else {
                    // Every exit loses here, and the best byte is the longest of those losses.
                    // learn() compares it with the moves inside the ending; 0 means there is no
                    // exit.
                    exit_[x] = hasExit ? bestByte : 0;
                    count_[x] = static_cast<std::uint8_t>(inside);
                    if (inside == 0) {
                        dtm_[x] = bestByte;  // every move takes or promotes, and loses
                        push(w, bestByte - 1, x);
                    }
                }
            }
            if (!nodes.empty()) {
                std::lock_guard<std::mutex> lock(m);
                ep_.insert(ep_.end(), nodes.begin(), nodes.end());
            }
        });
        // Threads append in no fixed order, and the binary search in isEpNode() needs the indices
        // to rise.
        std::sort(ep_.begin(), ep_.end(),
                  [](const EnPassantNode& a, const EnPassantNode& b) { return a.index < b.index; });
    }

    void epTopLocal(int level, std::mutex& m) {
        // All threads share epTop_, unlike the tops kept in found_, hence the lock.
        std::lock_guard<std::mutex> lock(m);
        epTop_ = std::max(epTop_, level);
    }

    bool isEpNode(std::size_t x) const {
        return std::binary_search(ep_.begin(), ep_.end(), EnPassantNode{x, 0},
                                  [](const EnPassantNode& a, const EnPassantNode& b) { return a.index < b.index; });
    }

    // The placement p, one move before a position of depth n (a loss for its
    // side to move when n is even, a win when odd), learns from it.
    void learn(unsigned w, std::size_t p, int n) {
        // The mover reaches a position lost in n, so p wins in n + 1 plies, stored as n + 2. Plies
        // are searched in rising order, so the first claim is the quickest win and later ones find
        // the byte set.
        if ((n & 1) == 0) {
            if (load(dtm_[p]) == 0 && claim(dtm_[p], static_cast<std::uint8_t>(n + 2)))
                push(w, n + 1, p);
            return;
        }
        // The move reaches a win for the other side, so p has one hope less. Nothing is counted if
        // p is decided already or cannot lose.
        if (load(dtm_[p]) != 0 || load(count_[p]) == noLoss)
            return;
        if (decrement(count_[p]) != 1)
            return;
        // The last move has failed, and the loser takes the longest way. With n = 5 and an exit
        // that loses in 10 (byte 11), d is 10 and not 6, and p waits in the list for ply 10.
        int d = n + 1;
        if (exit_[p])
            d = std::max(d, exit_[p] - 1);
        if (d >= levelCount - 2) {
            std::fprintf(stderr, "reference::four: a depth beyond 253 plies\n");
            std::abort();
        }
        store(dtm_[p], static_cast<std::uint8_t>(d + 1));
        push(w, d, p);
    }

    // Depth to mate, ply by ply from the mates.
    void mateSearch() {
        auto fetch = [this](std::size_t x) { __builtin_prefetch(dtm_ + x, 1); };
        for (int n = 0; n <= top(); ++n) {
            forEachOfPly(n, [&](unsigned w, std::size_t x) {
                const bool ep = hasEp_ && isEpNode(x);
                forEachUnmove(boardAt(e_, x), true, fetch, [&](std::size_t p, bool twice) {
                    if (!(twice && ep))
                        learn(w, p, n);
                });
            });
            // The positions after a double push that en passant can answer:
            // the double push leads to the better of the position and the capture.
            for (EnPassantNode& node : ep_) {
                if (node.done)
                    continue;
                // td is the depth without en passant, cd that of the capture. Bytes for later
                // plies may be written already, so td counts as known only when it is within n.
                const std::uint8_t v = dtm_[node.index];
                const int td = v ? v - 1 : -1;
                const bool known = v != 0 && td <= n;
                const int cd = node.capture ? node.capture - 1 : -1;
                int win = INT_MAX;
                if (known && winByte(v))
                    win = td;
                if (winByte(node.capture) && cd <= n)
                    win = std::min(win, cd);
                // A loss needs both to lose, and comes at the longer of the two depths: if the
                // placement is mated on the spot (td 0) but the capture loses in 4, the push is
                // passed on at ply 4. If neither wins and one draws, the double push is left open,
                // which keeps the placement before it from being counted as lost.
                bool loss = false;
                if (win > n)
                    loss = known && lossByte(v) && lossByte(node.capture) && std::max(td, cd) == n;
                if (win != n && !loss)
                    continue;
                node.done = true;
                // The threads of this ply have been joined, so the lists of worker 0 are free for
                // use here. Only the double push is passed on, as the other moves into this
                // placement were learned above.
                forEachUnmove(boardAt(e_, node.index), true, fetch, [&](std::size_t p, bool twice) {
                    if (twice)
                        learn(0, p, n);
                });
            }
        }
    }

    // Whether b, a win for its side to move, has a winning pawn move that
    // stays in the ending.
    bool winningPawnMove(const Board& b) const {
        bool has = false;
        for (int i = 0; i < b.count; ++i)
            if (b.man[i] == Man::pawn && b.owner[i] == b.side)
                has = true;
        if (!has)
            return false;
        bool wins = false;
        forEachMove(b, -1, [&](const Board& a, const MoveInfo& m) {
            if (wins || !m.pawn || m.capture || m.promotes)
                return;
            // A quiet move leaves the men in their order, so the index can be used without
            // sorting.
            bool lost = lossByte(dtm_[boardIndex(a)]);
            if (m.doublePush && hasEp_) {
                // The table byte knows nothing of the reply en passant. If that reply wins or
                // draws for the other side, the double push does not win after all.
                const int c = enPassantByte(a);
                if (c >= 0 && !lossByte(static_cast<std::uint8_t>(c)))
                    lost = false;
            }
            wins = lost;
        });
        return wins;
    }

    // Depth to zeroing, ply by ply, from the results the mate search found.
    void zeroingSearch() {
        // The mate search has emptied the lists; the tops, the ply number and the bits go back to
        // their starting state so that push() and forEachOfPly() can be used afresh.
        for (Found& f : found_)
            f.top = 0;
        level_ = -2;
        std::fill(next_.begin(), next_.end(), 0);
        parallelFor(threads_, size_, chunk, [&](unsigned w, std::size_t begin, std::size_t end) {
            for (std::size_t x = begin; x < end; ++x) {
                const std::uint8_t v = dtm_[x];
                if (v == drawByte)
                    continue;
                if (v == 1) {
                    dtz_[x] = 1;  // checkmated
                    push(w, 0, x);
                } else if (lossByte(v)) {
                    // Only quiet moves can put off the next capture or pawn move, so the loser's
                    // are counted and the last one to fail sets the length. With none, any move
                    // zeroes at once and the depth is 1 ply, byte 2.
                    count_[x] = quiet_[x];
                    dtz_[x] = pendingLoss;
                    if (quiet_[x] == 0) {
                        dtz_[x] = 2;  // every move zeroes
                        push(w, 1, x);
                    }
                } else if (winByte(exit_[x]) || winningPawnMove(boardAt(e_, x))) {
                    // Some winning move takes, promotes or moves a pawn, so the depth is 1 ply
                    // however far off the mate is.
                    dtz_[x] = 2;
                    push(w, 1, x);
                } else {
                    dtz_[x] = pendingWin;
                }
            }
        });
        // Left over from the mate search, it would keep the loop below running to mate depths.
        epTop_ = 0;
        auto fetch = [this](std::size_t x) { __builtin_prefetch(dtz_ + x, 1); };
        for (int n = 0; n <= top(); ++n) {
            // Depths are stored as plies + 1, and a byte of 254 or more would be taken for a
            // pending mark.
            if (n + 2 >= pendingLoss) {
                std::fprintf(stderr, "reference::four: a zeroing depth beyond 251 plies\n");
                std::abort();
            }
            const std::uint8_t after = static_cast<std::uint8_t>(n + 2);
            forEachOfPly(n, [&](unsigned w, std::size_t x) {
                // The parity of the ply does not tell wins from losses here as it does in the mate
                // search: a lost placement whose moves all zero is at ply 1, and so is a win by a
                // pawn move. The result is therefore read from dtm_.
                const bool lost = lossByte(dtm_[x]);
                // Pawn moves are not taken back, since they end the count themselves and were
                // dealt with in the pass above.
                forEachUnmove(boardAt(e_, x), false, fetch, [&](std::size_t y, bool) {
                    if (lost) {
                        std::uint8_t expected = pendingWin;
                        if (load(dtz_[y]) == pendingWin &&
                            std::atomic_ref<std::uint8_t>(dtz_[y]).compare_exchange_strong(
                                expected, after, std::memory_order_relaxed))
                            push(w, n + 1, y);
                    } else if (load(dtz_[y]) == pendingLoss && decrement(count_[y]) == 1) {
                        store(dtz_[y], after);
                        push(w, n + 1, y);
                    }
                });
            });
        }
    }

    Ending e_;
    unsigned threads_;
    std::size_t size_ = 0;
    bool hasEp_ = false;
    std::unique_ptr<Table> table_;  // the table being solved: its depth-to-mate and depth-to-zeroing bytes
    std::uint8_t* dtm_ = nullptr;
    std::uint8_t* dtz_ = nullptr;
    // The zeroing search fills it again with the quiet moves of lost placements, so the counts of
    // the mate search are gone after that.
    std::uint8_t* count_ = nullptr;  // moves not yet known to lose, or noLoss
    std::uint8_t* exit_ = nullptr;   // the best capture or promotion as a byte
    std::uint8_t* quiet_ = nullptr;  // moves that neither take nor move a pawn
    std::vector<Found> found_;
    std::vector<EnPassantNode> ep_;
    // The deepest ply of an en passant capture, which top() takes in beside the lists of the
    // threads.
    int epTop_ = 0;
    int level_ = -2;  // the ply being searched
    std::vector<std::uint64_t> now_, next_;  // the placements of this ply and the next
};

// The endings one capture or promotion away.
std::vector<Ending> successors(const Ending& e) {
    // An ending may appear twice in the list, which costs little, since solve() returns a finished
    // table at once. Each entry has fewer men or fewer pawns than e, so the recursion through
    // solve() comes to an end.
    std::vector<Ending> out;
    Board b;
    b.count = e.count;
    for (int i = 0; i < e.count; ++i) {
        b.man[i] = e.men[i].man;
        b.owner[i] = e.men[i].owner;
    }
    auto add = [&](Board a) {
        canonicalize(a);
        out.push_back(endingOf(a));
    };
    for (int i = 0; i < e.count; ++i) {
        Board a = b;
        removeMan(a, i);
        add(a);
        if (b.man[i] != Man::pawn)
            continue;
        for (Man pr : {Man::queen, Man::rook, Man::bishop, Man::knight}) {
            Board c = b;
            c.man[i] = pr;
            add(c);
            if (c.count == 2) {
                // A pawn may take the other man as it promotes. add() works on a copy, so c still
                // has both men here.
                removeMan(c, 1 - i);
                add(c);
            }
        }
    }
    return out;
}

Value fromBytes(std::uint8_t m, std::uint8_t z) {
    // Bytes 6 and 2 come out as a win with mate in 5 plies and the next capture or pawn move in 1.
    if (m == drawByte)
        return {};
    return {winByte(m) ? 1 : -1, m - 1, z - 1};
}

// A letter's position is the value of its Man, and parseEnding(), name() and fen() convert by it.
const char letters[] = "PNBRQ";

}  // namespace

// ---------------------------------------------------------------------------
// The interface.

bool parseEnding(std::string_view text, Ending& out) {
    Ending e;
    const std::size_t v = text.find('v');
    if (v == std::string_view::npos)
        return false;
    const std::string_view sides[2] = {text.substr(0, v), text.substr(v + 1)};
    for (int owner = 0; owner < 2; ++owner) {
        const std::string_view s = sides[owner];
        if (s.empty() || s[0] != 'K')
            return false;
        for (std::size_t k = 1; k < s.size(); ++k) {
            // Only the five letters are searched, not the zero that ends the array. A second K on
            // one side fails here, and so does a third man beside the kings.
            const char* found = std::char_traits<char>::find(letters, 5, s[k]);
            if (!found || e.count == 2)
                return false;
            e.men[e.count++] = {static_cast<Man>(found - letters), owner};
        }
    }
    Board b;
    b.count = e.count;
    for (int i = 0; i < e.count; ++i) {
        b.man[i] = e.men[i].man;
        b.owner[i] = e.men[i].owner;
    }
    // KRQvK and KQRvK come out as the same ending. out is written only here, so a text that fails
    // leaves it as it was.
    canonicalize(b);
    out = endingOf(b);
    return true;
}

std::string name(const Ending& e) {
    std::string s[2] = {"K", "K"};
    for (int i = 0; i < e.count; ++i)
        s[e.men[i].owner] += letters[static_cast<int>(e.men[i].man)];
    return s[0] + "v" + s[1];
}

// Gives 1 + 10 + 55 = 66 endings. The kinds are listed in the order of keyOf(), white queen to
// black pawn, and b starts at a, so each pair comes once and in canonical order.
std::vector<Ending> allEndings() {
    std::vector<Ending> out;
    out.push_back({});
    std::vector<Extra> kinds;
    for (int owner = 0; owner < 2; ++owner)
        for (int m = 4; m >= 0; --m)
            kinds.push_back({static_cast<Man>(m), owner});
    for (const Extra& k : kinds) {
        Ending e;
        e.count = 1;
        e.men[0] = k;
        out.push_back(e);
    }
    for (std::size_t a = 0; a < kinds.size(); ++a)
        for (std::size_t b = a; b < kinds.size(); ++b) {
            Ending e;
            e.count = 2;
            e.men[0] = kinds[a];
            e.men[1] = kinds[b];
            out.push_back(e);
        }
    return out;
}

bool isLegal(const Placement& p) {
    const Ending& e = p.ending;
    // Count and colours are checked before toBoard() and boardLegal() use them as bounds and
    // indices.
    if (e.count < 0 || e.count > 2 || (p.side != white && p.side != black))
        return false;
    for (int i = 0; i < e.count; ++i)
        if (static_cast<int>(e.men[i].man) > 4 || (e.men[i].owner != white && e.men[i].owner != black))
            return false;
    // Men in the other order would lead to a slot that has no solved table.
    if (e.count == 2 && keyOf(e.men[0].man, e.men[0].owner) > keyOf(e.men[1].man, e.men[1].owner))
        return false;
    const Board b = toBoard(p);
    if (!boardLegal(b))
        return false;
    if (p.enPassant == -1)
        return true;
    if (p.enPassant < 0 || p.enPassant >= 64)
        return false;
    // Asks whether a pawn can just have pushed twice: for ep on e3 (20) a white pawn stands on e4
    // (28), and e3 and e2 are empty. Whether any pawn is able to take there is not asked.
    const int pusher = 1 - p.side;
    const int step = pawnStep(pusher);
    const int ep = p.enPassant;
    if (rankOf(ep) != passedRank(pusher))
        return false;
    const Bits occ = occupancy(b);
    const int j = manAt(b, ep + step);
    return j >= 0 && b.man[j] == Man::pawn && b.owner[j] == pusher && !(occ & bit(ep)) &&
           !(occ & bit(ep - step));
}

bool inCheck(const Placement& p) { return boardInCheck(toBoard(p)); }

int legalMoves(const Placement& p, Move out[]) {
    int n = 0;
    forEachMove(toBoard(p), p.enPassant, [&](const Board&, const MoveInfo& m) {
        out[n++] = {m.from, m.to, m.promotion, m.promotes};
    });
    // The generator goes king first and then man by man, so the moves are sorted by squares here.
    // Queen has the highest value of Man, so she comes first among promotions.
    std::sort(out, out + n, [](const Move& a, const Move& b) {
        if (a.from != b.from)
            return a.from < b.from;
        if (a.to != b.to)
            return a.to < b.to;
        return static_cast<int>(a.promotion) > static_cast<int>(b.promotion);
    });
    return n;
}

Placement play(const Placement& p, const Move& m) {
    Placement out = p;
    bool found = false;
    forEachMove(toBoard(p), p.enPassant, [&](const Board& a, const MoveInfo& i) {
        // The promotion piece is compared for promotions only, as other moves carry a queen there
        // without meaning. If no legal move matches m, p comes back unchanged.
        if (found || i.from != m.from || i.to != m.to || i.promotes != m.promotes ||
            (i.promotes && i.promotion != m.promotion))
            return;
        found = true;
        Board c = a;
        canonicalize(c);
        out = toPlacement(c);
        if (i.doublePush) {
            // From e2 to e4 this is (12 + 28) / 2 = 20, e3. The square is recorded only if a pawn
            // can legally take there, so value() can read the table directly after any other move.
            const int ep = (i.from + i.to) / 2;
            bool takes = false;
            forEachMove(c, ep, [&](const Board&, const MoveInfo& r) {
                if (r.pawn && r.to == ep && r.capture)
                    takes = true;
            });
            if (takes)
                out.enPassant = ep;
        }
    });
    return out;
}

std::string fen(const Placement& p) {
    char board[64];
    std::fill(board, board + 64, ' ');
    board[p.whiteKing] = 'K';
    board[p.blackKing] = 'k';
    for (int i = 0; i < p.ending.count; ++i) {
        const char c = letters[static_cast<int>(p.ending.men[i].man)];
        board[p.squares[i]] = p.ending.men[i].owner == white ? c : static_cast<char>(c - 'A' + 'a');
    }
    std::string s;
    for (int r = 7; r >= 0; --r) {
        int empty = 0;
        for (int f = 0; f < 8; ++f) {
            const char c = board[r * 8 + f];
            if (c == ' ') {
                ++empty;
                continue;
            }
            if (empty)
                s += static_cast<char>('0' + empty);
            empty = 0;
            s += c;
        }
        if (empty)
            s += static_cast<char>('0' + empty);
        if (r)
            s += '/';
    }
    s += p.side == white ? " w - " : " b - ";
    if (p.enPassant >= 0) {
        s += static_cast<char>('a' + fileOf(p.enPassant));
        s += static_cast<char>('1' + rankOf(p.enPassant));
    } else {
        s += '-';
    }
    return s + " 0 1";
}

Value value(const Placement& p) {
    if (p.enPassant < 0)
        return at(solve(p.ending), p);
    // The tables know nothing of en passant, so the value is built from the placements one move
    // later. play() may set a new en passant square, but that takes another double push, and a
    // pawn has only one, so the recursion ends.
    Move moves[maxMoves];
    const int n = legalMoves(p, moves);
    if (n == 0)
        return inCheck(p) ? Value{-1, 0, 0} : Value{};
    const Board b = toBoard(p);
    const Bits occ = occupancy(b);
    int best = -2, winDtm = INT_MAX, winDtz = INT_MAX, lossDtm = 0, lossDtz = 0;
    for (int k = 0; k < n; ++k) {
        const Move& m = moves[k];
        const Value v = value(play(p, m));
        const int mover = manAt(b, m.from);
        const bool zeroing = (occ & bit(m.to)) || m.to == p.enPassant ||
                             (mover >= 0 && b.man[mover] == Man::pawn);
        // The value after the move belongs to the other side. Winning depths are made as small as
        // possible and losing ones as large, each of the two depths on its own, so they may come
        // from different moves.
        const int r = -v.result;
        best = std::max(best, r);
        if (r == 1) {
            winDtm = std::min(winDtm, v.dtm + 1);
            winDtz = std::min(winDtz, zeroing ? 1 : v.dtz + 1);
        } else if (r == -1) {
            lossDtm = std::max(lossDtm, v.dtm + 1);
            lossDtz = std::max(lossDtz, zeroing ? 1 : v.dtz + 1);
        }
    }
    if (best == 1)
        return {1, winDtm, winDtz};
    if (best == 0)
        return {};
    return {-1, lossDtm, lossDtz};
}

const Table& solve(const Ending& e) {
    const int slot = slotOf(e);
    if (const Table* t = tables[slot].load(std::memory_order_acquire))
        return *t;
    std::lock_guard<std::recursive_mutex> lock(solveMutex);
    // Another thread may have finished this table while this one waited for the lock.
    if (const Table* t = tables[slot].load(std::memory_order_acquire))
        return *t;
    std::unique_ptr<Table> t;
    // Of two colour orders the one with the lower slot is solved: KQvKR is slot 17 and KRvKQ slot
    // 26, so the second only points to the first. An ending that is its own mirror, such as KRvKR,
    // has equal slots and is solved, so no table points to itself.
    if (solvedDirectly(e)) {
        for (const Ending& s : successors(e))
            solve(s);
        t = Solver(e, threads()).run();
    } else {
        t = std::make_unique<Table>();
        t->ending = e;
        t->size = placementCount(e);
        t->flipOf = &solve(colourFlip(e));
    }
    // Stored only when complete, as other threads may read it at once without the lock. The array
    // takes over the ownership, and the reference stays good until release().
    tables[slot].store(t.get(), std::memory_order_release);
    return *t.release();
}

// Runs a Solver even where solve() would settle for a colour flip. The table is not put in the
// array and belongs to the caller, but those it depends on are.
std::unique_ptr<Table> solveAsItStands(const Ending& e) {
    std::lock_guard<std::recursive_mutex> lock(solveMutex);
    for (const Ending& s : successors(e))
        solve(s);
    return Solver(e, threads()).run();
}

// The block holds the depth-to-zeroing bytes too, hence twice the size. The partner of a flipped
// table is left alone, as it belongs to the array.
Table::~Table() { bigFree(dtm, 2 * size); }

Value at(const Table& t, const Placement& p) { return atIndex(t, indexOf(p)); }

// Two sides to move and 64 squares for each king and man: 8192 for the bare kings, 524288 with one
// man, 33554432 with two. Illegal placements are included.
std::size_t placementCount(const Ending& e) { return std::size_t{2} << (6 * (2 + e.count)); }

std::size_t indexOf(const Placement& p) { return boardIndex(toBoard(p)); }

Placement placementAt(const Ending& e, std::size_t index) { return toPlacement(boardAt(e, index)); }

// The solver leaves the bytes of illegal placements at 0, so they read as draws; callers have to
// test legality themselves.
Value atIndex(const Table& t, std::size_t index) {
    if (t.flipOf) {
        const std::size_t x = boardIndex(colourFlip(boardAt(t.ending, index)));
        return fromBytes(t.flipOf->dtm[x], t.flipOf->dtz[x]);
    }
    return fromBytes(t.dtm[index], t.dtz[index]);
}

void forEachLegal(const Ending& e, const std::function<void(const Placement&)>& fn) {
    const std::size_t n = placementCount(e);
    for (std::size_t x = 0; x < n; ++x) {
        const Board b = boardAt(e, x);
        if (boardLegal(b))
            fn(toPlacement(b));
    }
}

Summary summarize(const Ending& e) {
    const Table& t = solve(e);
    Summary s;
    for (std::size_t x = 0; x < t.size; ++x) {
        const Board b = boardAt(e, x);
        if (!boardLegal(b))
            continue;
        ++s.legal;
        const Value v = atIndex(t, x);
        if (v.result == 1) {
            ++s.wins;
            // Strictly greater, so among equals the first placement in index order is kept. Only
            // wins count towards the two longest depths.
            if (v.dtm > s.longestDtm) {
                s.longestDtm = v.dtm;
                s.longest = toPlacement(b);
            }
            s.longestDtz = std::max(s.longestDtz, v.dtz);
        } else if (v.result == 0) {
            ++s.draws;
        } else {
            ++s.losses;
        }
    }
    return s;
}

// Read when a Solver is made, so an ending already being solved keeps its number of threads. 0
// goes back to the machine's own count.
void setThreads(unsigned n) { threadCount.store(n); }

// Waits for a solve in progress, then empties the array. References handed out by solve() must not
// be used afterwards, and no other thread may be reading a table meanwhile; the next solve()
// starts over.
void release() {
    std::lock_guard<std::recursive_mutex> lock(solveMutex);
    for (std::atomic<Table*>& t : tables)
        delete t.exchange(nullptr);
}

}  // namespace reference::four
