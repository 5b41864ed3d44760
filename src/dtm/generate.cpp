// Retrograde generation of one ending's tables.
//
// Depth to mate, ply by ply from the checkmates: a position whose successor
// was found lost in n plies is won in n + 1; a position all of whose
// successors are won for the other side is lost, in one ply more than the
// longest of them. Each position keeps a count of its moves within the
// ending that are not yet known to lose; moves that leave the ending
// (captures and promotions) read the finished tables of the ending they lead
// to. A position found at ply n hands its value to the positions before it
// (unmoves), so each is visited once.
//
// Counting under symmetry: a position that is its own mirror image (all men
// on the long diagonal, or two like men each other's image) stands for half
// as many boards. Its moves count 1 each and every other position's 2, and a
// move into such a position takes 1 from the count and into any other 2;
// every count then reaches 0 exactly when all its moves are accounted for.
//
// A double push that the other side can take en passant leads to a position
// outside the tables: the stored one with that capture added. The positions
// with such a move are few; they are not counted but looked at again, move
// by move, at each ply where one of their successors becomes known.
//
// DTZ follows from the results alone: zeroing moves end the count, so only
// the moves of kings and pieces that take nothing are followed back, with
// the same counts.

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "dtm/dtm.h"
#include "dtm/internal.h"

namespace kpk::dtm {

namespace {

constexpr int noDepth = 255;
constexpr int longestPlies = 253;

// What is known of a position's value at some ply.
struct Known {
    int result = 0;     // 1 the side to move wins, -1 it loses, 0 draw or not yet known
    int plies = 0;
    bool known = false;
};

// The value of a position of another ending, whose tables are built.
Known storedKnown(const Position& p) {
    const Value v = probeStored(p);
    return {v.result, v.dtm, true};
}

struct Flags {
    static constexpr std::uint8_t valid = 1;     // a legal position at its own index
    static constexpr std::uint8_t resolved = 2;  // won or lost, depth in the table
    static constexpr std::uint8_t special = 4;   // has a double push that can be taken en passant
    static constexpr std::uint8_t pending = 8;   // a special position waiting to be looked at again
    static constexpr std::uint8_t stalemate = 16;
    static constexpr std::uint8_t zeroed = 32;   // DTZ known
    static constexpr std::uint8_t settled = 64;  // its value handed to the positions before it
};

// Bytes that several workers read and change at once.
std::uint8_t loadByte(const std::uint8_t& b) {
    return std::atomic_ref<std::uint8_t>(const_cast<std::uint8_t&>(b)).load(std::memory_order_acquire);
}
// Sets bits; returns whether they were all clear before.
bool setBits(std::uint8_t& b, std::uint8_t bits) {
    return (std::atomic_ref<std::uint8_t>(b).fetch_or(bits, std::memory_order_acq_rel) & bits) == 0;
}
void clearBits(std::uint8_t& b, std::uint8_t bits) {
    std::atomic_ref<std::uint8_t>(b).fetch_and(static_cast<std::uint8_t>(~bits), std::memory_order_acq_rel);
}
// Takes w from a count; returns whether it reached 0.
bool countDown(std::uint8_t& b, int w) {
    const auto taken = static_cast<std::uint8_t>(w);
    return std::atomic_ref<std::uint8_t>(b).fetch_sub(taken, std::memory_order_acq_rel) == taken;
}

using Lists = std::vector<std::vector<std::uint32_t>>;

// Room for a move list that is not cleared first: legalMoves fills what it
// returns.
union MoveRoom {
    MoveRoom() {}
    Move moves[maxMoves];
};

class Generator {
public:
    Generator(int ending, std::uint8_t* out, unsigned threads)
        : id_(ending), e_(endingInfo(ending)), size_(2 * std::size_t{e_.sideSize}), out_(out),
          count_(new std::uint8_t[size_]()), flags_(new std::uint8_t[size_]()),
          workers_(std::max(1u, threads)), buckets_(workers_, Lists(noDepth + 1)),
          rechecks_(workers_, Lists(noDepth + 1)), pending_(workers_), scratch_(workers_) {}

    void run() {
        inParallel(size_, [&](std::size_t begin, std::size_t end, unsigned w) {
            for (std::size_t i = begin; i < end; ++i)
                setUp(static_cast<std::uint32_t>(i), w);
        });
        for (int n = 0; n <= longestPlies; ++n) {
            const std::vector<std::uint32_t> now = gather(buckets_, n);
            inParallel(now.size(), [&](std::size_t begin, std::size_t end, unsigned w) {
                for (std::size_t k = begin; k < end; ++k)
                    settle(now[k], n, w);
            });
            recheckSpecials(n);
        }
        zeroingDepths();
    }

private:
    // Runs fn(begin, end, worker) over [0, size) in chunks on every worker.
    template <class Fn>
    void inParallel(std::size_t size, const Fn& fn) {
        constexpr std::size_t chunk = 4096;
        if (workers_ == 1 || size <= chunk) {
            fn(0, size, 0);
            return;
        }
        std::atomic<std::size_t> next{0};
        const auto work = [&](unsigned w) {
            for (std::size_t begin; (begin = next.fetch_add(chunk)) < size;)
                fn(begin, std::min(size, begin + chunk), w);
        };
        std::vector<std::thread> pool;
        for (unsigned w = 1; w < workers_; ++w)
            pool.emplace_back(work, w);
        work(0);
        for (std::thread& t : pool)
            t.join();
    }

    // Every worker's list for ply n, emptied into one.
    std::vector<std::uint32_t> gather(std::vector<Lists>& lists, int n) {
        std::vector<std::uint32_t> all;
        for (Lists& l : lists) {
            auto& mine = l[static_cast<std::size_t>(n)];
            all.insert(all.end(), mine.begin(), mine.end());
            std::vector<std::uint32_t>().swap(mine);
        }
        return all;
    }

    std::uint8_t flags(std::uint32_t index) const { return loadByte(flags_[index]); }
    std::uint8_t& dtm(std::uint32_t index) const { return out_[2 * std::size_t{index}]; }
    std::uint8_t& dtz(std::uint32_t index) const { return out_[2 * std::size_t{index} + 1]; }

    Position positionAt(std::uint32_t index) const { return positionOf(e_, placementAt(e_, index)); }

    // A position that is its own mirror image in the long diagonal.
    bool selfSymmetric(const Position& p) const {
        if (e_.pawns || !onLongDiagonal(p.whiteKing) || !onLongDiagonal(p.blackKing))
            return false;
        if (p.menCount == 2 && e_.identical)
            return (transposeSquare(p.men[0].square) == p.men[0].square &&
                    transposeSquare(p.men[1].square) == p.men[1].square) ||
                   transposeSquare(p.men[0].square) == p.men[1].square;
        for (int i = 0; i < p.menCount; ++i)
            if (transposeSquare(p.men[i].square) != p.men[i].square)
                return false;
        return true;
    }
    int weight(const Position& p) const { return selfSymmetric(p) ? 1 : 2; }

    bool inEnding(const Position& p) const { return locate(p).ending == id_; }

    // The index of a position of this ending whose men are in stored order.
    std::uint32_t ownIndex(const Position& p) const {
        Placement placed;
        placed.side = p.sideToMove;
        placed.whiteKing = p.whiteKing;
        placed.blackKing = p.blackKing;
        for (int i = 0; i < p.menCount; ++i)
            placed.man[i] = p.men[i].square;
        return indexOf(e_, placed);
    }

    // The indices of the positions before one, their bytes asked for from
    // memory at once: they lie far apart.
    std::uint32_t* beforeIndices(const Position* before, int count, unsigned w) {
        std::uint32_t* indices = scratch_[w].index;
        for (int i = 0; i < count; ++i) {
            indices[i] = ownIndex(before[i]);
            __builtin_prefetch(&flags_[indices[i]]);
            __builtin_prefetch(&count_[indices[i]]);
        }
        return indices;
    }

    // Records a won or lost position, unless another worker was first. The
    // depth is written before the flag that makes it readable.
    bool claim(std::uint32_t index, int plies) {
        std::uint8_t none = 0;
        if (!std::atomic_ref<std::uint8_t>(dtm(index)).compare_exchange_strong(
                none, static_cast<std::uint8_t>(plies + 1), std::memory_order_acq_rel))
            return false;
        setBits(flags_[index], Flags::resolved);
        return true;
    }
    void resolve(std::uint32_t index, int plies, unsigned w) {
        if (claim(index, plies))
            buckets_[w][static_cast<std::size_t>(plies)].push_back(index);
    }
    int depthAt(std::uint32_t index) const { return loadByte(dtm(index)) - 1; }

    // The value of a position of this ending (without en passant) as known
    // after ply n.
    Known ownKnown(std::uint32_t index, int n) const {
        const std::uint8_t f = flags(index);
        if (f & Flags::stalemate)
            return {0, 0, true};
        if ((f & Flags::resolved) == 0 || depthAt(index) > n)
            return {};
        const int plies = depthAt(index);
        return {(plies & 1) ? 1 : -1, plies, true};
    }

    // The value of any position reached by a move, as known after ply n.
    Known known(const Position& p, int n) const {
        if (p.enPassant == noSquare)
            return inEnding(p) ? ownKnown(ownIndex(p), n) : storedKnown(p);
        // The stored position with the en passant captures beside it.
        Position stored = p;
        stored.enPassant = noSquare;
        const Known plain = known(stored, n);
        int win = plain.known && plain.result > 0 ? plain.plies : noDepth;
        int loss = plain.known && plain.result < 0 ? plain.plies : -1;
        bool allLost = plain.known && plain.result < 0;
        MoveRoom room;
        Move* const moves = room.moves;
        const int count = legalMoves(p, moves);
        for (int i = 0; i < count; ++i) {
            if (moves[i].to != p.enPassant || pieceOn(p, moves[i].from) != Piece::pawn)
                continue;
            const Known after = storedKnown(play(p, moves[i]));
            if (after.result < 0 && after.plies + 1 <= n)
                win = std::min(win, after.plies + 1);
            if (after.result > 0 && after.plies + 1 <= n)
                loss = std::max(loss, after.plies + 1);
            else
                allLost = false;
        }
        if (win != noDepth)
            return {1, win, true};
        if (allLost)
            return {-1, loss, true};
        return {};
    }

    // The value of a position from its moves, as known after ply n: a win
    // in n + 1 at most, or a loss once every move is known to lose.
    Known fromMoves(const Position& p, int n) const {
        MoveRoom room;
        Move* const moves = room.moves;
        const int count = legalMoves(p, moves);
        int longest = -1;
        int quickest = noDepth;
        bool allLost = true;
        for (int i = 0; i < count; ++i) {
            const Known after = known(play(p, moves[i]), n);
            if (after.known && after.result < 0 && after.plies <= n)
                quickest = std::min(quickest, after.plies + 1);
            if (after.known && after.result > 0)
                longest = std::max(longest, after.plies);
            else
                allLost = false;
        }
        if (quickest != noDepth)
            return {1, quickest, true};
        if (allLost && count > 0)
            return {-1, longest + 1, true};
        return {};
    }

    void setUp(std::uint32_t index, unsigned w) {
        const Placement placed = placementAt(e_, index);
        // Only like men, or a white king on the long diagonal without pawns,
        // leave a placement another index.
        if ((e_.identical || (!e_.pawns && onLongDiagonal(placed.whiteKing))) && indexOf(e_, placed) != index)
            return;
        const Position p = positionOf(e_, placed);
        if (checkPosition(p) != PositionProblem::ok)
            return;
        flags_[index] = Flags::valid;
        MoveRoom room;
        Move* const moves = room.moves;
        const int count = legalMoves(p, moves);
        if (count == 0) {
            if (inCheck(p)) {
                resolve(index, 0, w);
            } else {
                flags_[index] |= Flags::stalemate;
                dtz(index) = static_cast<std::uint8_t>(stalemateByte);
            }
            return;
        }
        int counted = 0;
        int win = noDepth;
        bool special = false;
        for (int i = 0; i < count; ++i) {
            const Move& m = moves[i];
            const bool doublePush = pieceOn(p, m.from) == Piece::pawn &&
                                    (m.to - m.from == 2 * north || m.from - m.to == 2 * north);
            if (!doublePush && m.promotion == Piece::none && !isCapture(p, m)) {
                ++counted;
                continue;
            }
            const Position next = play(p, m);
            if (next.enPassant != noSquare) {
                special = true;
                continue;
            }
            if (inEnding(next)) {
                ++counted;
                continue;
            }
            const Known after = storedKnown(next);
            if (after.result < 0)
                win = std::min(win, after.plies + 1);
        }
        if (special) {
            flags_[index] |= Flags::special;
            scheduleRechecks(index, p, w);
            return;
        }
        count_[index] = static_cast<std::uint8_t>(counted * weight(p));
        if (win != noDepth)
            buckets_[w][static_cast<std::size_t>(win)].push_back(index);
        else if (counted == 0)
            settleByMoves(index, p, w);
    }

    // A special position is looked at again at each ply where a move leaving
    // the ending, or an en passant capture after one, reaches its depth.
    void scheduleRechecks(std::uint32_t index, const Position& p, unsigned w) {
        Lists& rechecks = rechecks_[w];
        MoveRoom room;
        Move* const moves = room.moves;
        const int count = legalMoves(p, moves);
        for (int i = 0; i < count; ++i) {
            const Position next = play(p, moves[i]);
            if (next.enPassant == noSquare) {
                if (!inEnding(next))
                    rechecks[static_cast<std::size_t>(storedKnown(next).plies)].push_back(index);
                continue;
            }
            MoveRoom replyRoom;
            Move* const replies = replyRoom.moves;
            const int n = legalMoves(next, replies);
            for (int j = 0; j < n; ++j)
                if (replies[j].to == next.enPassant && pieceOn(next, replies[j].from) == Piece::pawn)
                    rechecks[static_cast<std::size_t>(storedKnown(play(next, replies[j])).plies + 1)]
                        .push_back(index);
        }
        rechecks[0].push_back(index);
    }

    // A position all of whose moves within the ending are known to lose.
    void settleByMoves(std::uint32_t index, const Position& p, unsigned w) {
        const Known v = fromMoves(p, noDepth);
        if (v.known && v.result < 0)
            resolve(index, v.plies, w);
    }

    // Hands the value of a position found at ply n to those before it.
    void settle(std::uint32_t index, int n, unsigned w) {
        if ((flags(index) & Flags::resolved) == 0)
            claim(index, n);  // a win through a capture or promotion
        if (depthAt(index) != n || !setBits(flags_[index], Flags::settled))
            return;  // found sooner by another move, or handed on already
        const Position p = positionAt(index);
        const bool lost = (n & 1) == 0;
        const int weightHere = weight(p);
        Position* before = scratch_[w].before;
        const int count = unmoves(p, before);
        std::uint32_t* indices = beforeIndices(before, count, w);
        for (int i = 0; i < count; ++i) {
            const std::uint32_t j = indices[i];
            const std::uint8_t f = flags(j);
            if (f & Flags::resolved)
                continue;
            if (f & Flags::special)
                markPending(j, w);
            else if (lost)
                resolve(j, n + 1, w);
            else if (countDown(count_[j], weightHere))
                settleByMoves(j, before[i], w);
        }
    }

    void markPending(std::uint32_t index, unsigned w) {
        if (setBits(flags_[index], Flags::pending))
            pending_[w].push_back(index);
    }

    void recheckSpecials(int n) {
        for (unsigned w = 0; w < workers_; ++w) {
            for (const std::uint32_t index : rechecks_[w][static_cast<std::size_t>(n)])
                markPending(index, w);
            std::vector<std::uint32_t>().swap(rechecks_[w][static_cast<std::size_t>(n)]);
        }
        std::vector<std::uint32_t> now;
        for (std::vector<std::uint32_t>& mine : pending_) {
            now.insert(now.end(), mine.begin(), mine.end());
            mine.clear();
        }
        inParallel(now.size(), [&](std::size_t begin, std::size_t end, unsigned w) {
            for (std::size_t k = begin; k < end; ++k) {
                const std::uint32_t index = now[k];
                clearBits(flags_[index], Flags::pending);
                if (flags(index) & Flags::resolved)
                    continue;
                const Known v = fromMoves(positionAt(index), n);
                if (v.known)
                    resolve(index, v.plies, w);
            }
        });
    }

    // ---------------------------------------------------------------------
    // DTZ from the results.

    int resultAt(std::uint32_t index) const { return valueOfBytes(dtm(index), 0).result; }

    // The result after a move for the side then to move, en passant counted.
    int resultAfter(const Position& next) const {
        if (next.enPassant != noSquare)
            return resultWithEnPassant(next);
        return inEnding(next) ? resultAt(ownIndex(next)) : probeStored(next).result;
    }

    int resultWithEnPassant(const Position& next) const {
        Position stored = next;
        stored.enPassant = noSquare;
        int best = resultAfter(stored);
        MoveRoom room;
        Move* const moves = room.moves;
        const int count = legalMoves(next, moves);
        for (int i = 0; i < count; ++i)
            if (moves[i].to == next.enPassant && pieceOn(next, moves[i].from) == Piece::pawn)
                best = std::max(best, -probeStored(play(next, moves[i])).result);
        return best;
    }

    void zeroed(std::uint32_t index, int plies, unsigned w) {
        if (!setBits(flags_[index], Flags::zeroed))
            return;
        dtz(index) = static_cast<std::uint8_t>(plies);
        buckets_[w][static_cast<std::size_t>(plies)].push_back(index);
    }

    void setUpZeroing(std::uint32_t index, unsigned w) {
        if ((flags_[index] & Flags::valid) == 0 || dtm(index) == 0)
            return;
        const Position p = positionAt(index);
        const int result = resultAt(index);
        MoveRoom room;
        Move* const moves = room.moves;
        const int count = legalMoves(p, moves);
        if (count == 0) {
            zeroed(index, 0, w);
            return;
        }
        int quiet = 0;
        bool zeroingWin = false;
        for (int i = 0; i < count; ++i) {
            if (!isZeroing(p, moves[i]))
                ++quiet;
            else if (result > 0 && !zeroingWin)
                zeroingWin = resultAfter(play(p, moves[i])) < 0;
        }
        if (result > 0) {
            if (zeroingWin)
                zeroed(index, 1, w);
        } else {
            count_[index] = static_cast<std::uint8_t>(quiet * weight(p));
            if (quiet == 0)
                zeroed(index, 1, w);
        }
    }

    // Hands the DTZ d of a position to the positions before it by moves of
    // kings and pieces that take nothing.
    void settleZeroing(std::uint32_t index, int d, unsigned w) {
        const Position p = positionAt(index);
        const bool lost = resultAt(index) < 0;
        const int weightHere = weight(p);
        Position* before = scratch_[w].before;
        const int count = unmoves(p, before, false);
        std::uint32_t* indices = beforeIndices(before, count, w);
        for (int i = 0; i < count; ++i) {
            const std::uint32_t j = indices[i];
            if (flags(j) & Flags::zeroed)
                continue;
            const int r = resultAt(j);
            if (lost && r > 0)
                zeroed(j, d + 1, w);
            else if (!lost && r < 0 && countDown(count_[j], weightHere))
                zeroed(j, d + 1, w);
        }
    }

    void zeroingDepths() {
        for (Lists& l : buckets_)
            for (std::vector<std::uint32_t>& v : l)
                std::vector<std::uint32_t>().swap(v);
        inParallel(size_, [&](std::size_t begin, std::size_t end, unsigned w) {
            for (std::size_t i = begin; i < end; ++i)
                setUpZeroing(static_cast<std::uint32_t>(i), w);
        });
        for (int d = 0; d < noDepth; ++d) {
            const std::vector<std::uint32_t> now = gather(buckets_, d);
            inParallel(now.size(), [&](std::size_t begin, std::size_t end, unsigned w) {
                for (std::size_t k = begin; k < end; ++k)
                    settleZeroing(now[k], d, w);
            });
        }
    }

    int id_;
    const EndingInfo& e_;
    std::size_t size_;
    std::uint8_t* out_;  // a position's two bytes side by side: depth to mate, then DTZ
    std::unique_ptr<std::uint8_t[]> count_;
    std::unique_ptr<std::uint8_t[]> flags_;
    unsigned workers_;
    std::vector<Lists> buckets_;   // per worker, per ply: positions found at that ply
    std::vector<Lists> rechecks_;  // per worker, per ply: special positions to look at again
    std::vector<std::vector<std::uint32_t>> pending_;
    // Each worker's room for the positions before one position and their
    // indices, so that a visit does not clear a fresh array.
    struct Scratch {
        Position before[maxUnmoves];
        std::uint32_t index[maxUnmoves];
    };
    std::vector<Scratch> scratch_;
};

}  // namespace

int dependencies(int e, int out[maxDependencies]) {
    const Material& m = endingInfo(e).material;
    int n = 0;
    const auto add = [&](const Material& next) {
        const int d = endingOfMaterial(next).ending;
        for (int i = 0; i < n; ++i)
            if (out[i] == d)
                return;
        out[n++] = d;
    };
    constexpr Piece promotions[] = {Piece::queen, Piece::rook, Piece::bishop, Piece::knight};
    for (int i = 0; i < m.count; ++i) {
        // The man on i taken.
        Material taken;
        for (int j = 0; j < m.count; ++j)
            if (j != i) {
                taken.piece[taken.count] = m.piece[j];
                taken.owner[taken.count++] = m.owner[j];
            }
        add(taken);
        if (m.piece[i] != Piece::pawn)
            continue;
        for (const Piece promoted : promotions) {
            // A pawn promoting, with or without taking the other man.
            Material next = m;
            next.piece[i] = promoted;
            add(next);
            Material both;
            both.count = 1;
            both.piece[0] = promoted;
            both.owner[0] = m.owner[i];
            if (m.count == 2)
                add(both);
        }
    }
    return n;
}

void buildEndingTables(int e, std::uint8_t* out, unsigned threads) {
    Generator(e, out, threads).run();
}

}  // namespace kpk::dtm
