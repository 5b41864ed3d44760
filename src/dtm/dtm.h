#pragma once

// Every position of at most four men, solved: the result with perfect play,
// the depth to mate and the depth to zeroing, for the two kings alone and
// with any one or two more men of either colour. Full rules of chess, en
// passant included; no castling rights, no fifty-move rule.
//
// Depths are counted in plies. A position that the side to move wins is
// mated after an odd number of plies against best defence; one it loses
// after an even number (0: it is checkmated now). The depth to zeroing (DTZ)
// counts the plies to the next capture or pawn move, or to mate, the winner
// making it soonest by moves that keep the win and the loser putting it off;
// that move itself counts as one. A draw has no depths.
//
// Each ending is built on its first use, once per process, together with
// the endings its captures and promotions lead to; generateDepthTables builds
// every one at once.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "../position/position.h"
#include "ending.h"

namespace kpk {

// The value of a position for the side to move.
struct Value {
    int result = 0;  // 1 the side to move mates, 0 draw, -1 the side to move is mated
    int dtm = 0;     // plies until mate with best play by both sides; 0 for a draw
    int dtz = 0;     // plies until the next zeroing move or mate; 0 for a draw
};

namespace dtm {

// Each ending's tables once built: two bytes a position, at twice its index,
// its depth-to-mate byte and then its DTZ byte, so that a probe reads one
// line of memory. Null until built; set with release order after the last
// byte.
extern std::atomic<const std::uint8_t*> endingTables[endingCount];

// Builds ending e (and what it needs) if no thread has, on the given number
// of threads; returns its tables.
const std::uint8_t* buildEnding(int e, unsigned threads = 1);

// A depth-to-mate byte: plies + 1, odd a loss for the side to move, even a
// win, 0 a draw. A DTZ byte: the plies, for a win or a loss; a draw's is 0,
// or stalemateByte for a stalemate.
inline constexpr int stalemateByte = 255;
constexpr Value valueOfBytes(int dtmByte, int dtzByte) {
    const int decided = dtmByte != 0 ? 1 : 0;
    return Value{decided - 2 * (dtmByte & 1), dtmByte - decided, dtzByte & -decided};
}

// The bytes of ending e in memory: two for each place of its index.
constexpr std::size_t endingBytes(int e) { return 2 * std::size_t{endingInfo(e).sideSize} * 2; }

}  // namespace dtm

// Why the tables of an ending could not be built. The ending is left
// unbuilt, and a later call may try again (after stopBuilding, only once
// resumeBuilding has been called).
class BuildError : public std::runtime_error {
public:
    enum class Reason : std::uint8_t { outOfMemory, stopped };
    BuildError(Reason reason, const char* ending);
    Reason reason() const noexcept { return reason_; }
    const char* ending() const noexcept { return ending_; }  // such as "KPvKP"

private:
    Reason reason_;
    const char* ending_;
};

// Makes every build in progress give up at its next step (between plies or
// slices) with BuildError::Reason::stopped, and every later one at once, so
// that a process asked to end can end. Safe to call from a signal handler.
void stopBuilding() noexcept;
// Lets builds run again after stopBuilding.
void resumeBuilding() noexcept;

// The number of threads "every core" means: the CPUs this process may run
// on (its affinity mask), and fewer where a CPU quota is set; at least 1.
unsigned availableThreads() noexcept;

// Builds every table now, with the given number of threads (0: every CPU
// the process may use, availableThreads); an engine calls this at start-up.
// Safe to call from any thread, any number of times; each ending is built
// once per process. A fork while another thread builds waits until the
// ending in hand is done. Throws BuildError when a table cannot be built;
// a thread that cannot be started means fewer threads.
void generateDepthTables(unsigned threads = 0);

// Builds the tables that p (which must pass checkPosition) and its moves
// read, with the given number of threads (0: availableThreads). Without it
// the first probe of an ending builds it on the calling thread alone.
// Throws BuildError as generateDepthTables does.
void prepareTables(const Position& p, unsigned threads = 0);

// The value of p, which must pass checkPosition. A position whose side to
// move may take en passant is searched one ply, every other one is a lookup.
Value probeValue(const Position& p);

// The value of p (which must pass checkPosition) found from the values
// after each of its moves: what probeValue gives, searched one ply.
Value valueByMoves(const Position& p);

namespace dtm {

// The two bytes of p (which must pass checkPosition and have no en passant
// square) in its ending's tables: the ending and index, a load and an
// offset. The first probe of an ending builds it.
[[gnu::always_inline]] inline const std::uint8_t* storedBytes(const Position& p) {
    const Located at = findPlace(p);
    const std::uint8_t* tables = endingTables[at.ending].load(std::memory_order_acquire);
    if (__builtin_expect(tables == nullptr, 0))
        tables = buildEnding(at.ending);
    return tables + 2 * std::size_t{at.index};
}

// The two bytes of the position after each of p's count moves, as
// storedBytes gives them, or null where the side to move there may take en
// passant; asked of memory together before any is read, so that the reads
// overlap.
void storedBytesAfter(const Position& p, const Move moves[], int count, const std::uint8_t* out[]);

// The value after a move whose bytes storedBytesAfter gave: a read, or,
// where it gave none, the position after searched a ply.
Value valueAfter(const Position& p, const Move& m, const std::uint8_t* bytes);

}  // namespace dtm

// The value of p (which must pass checkPosition and have no en passant
// square) defined here so that a search inlines it: a lookup of its two
// bytes.
[[gnu::always_inline]] inline Value probeStored(const Position& p) {
    const std::uint8_t* bytes = dtm::storedBytes(p);
    return dtm::valueOfBytes(bytes[0], bytes[1]);
}

// Whether p (which must pass checkPosition) is stalemate, read from the
// tables: the side to move is not in check and has no legal move (castling
// rights aside).
inline bool probeStalemate(const Position& p) {
    if (p.enPassant != noSquare)
        return false;  // the capture there is a legal move
    return dtm::storedBytes(p)[1] == dtm::stalemateByte;
}

// Whether a move to a position of value a is better for the side making it
// than a move to one of value b (both values for the side to move there):
// the sooner mate first, then draws, then losses, the longest resistance
// first. The order of rankedMoves.
constexpr bool betterMove(const Value& a, const Value& b) {
    constexpr int longestDepth = 255;  // more plies than any position needs
    const auto preference = [](const Value& after) {
        return after.result < 0    ? after.dtm
               : after.result == 0 ? longestDepth + 1
                                   : 3 * longestDepth - after.dtm;
    };
    return preference(a) < preference(b);
}

// A legal move and the value of the position it leads to, for the side to
// move there (the opponent of the side that made the move).
struct RankedMove {
    Move move;
    Value after;
};

// Every legal move of p (which must pass checkPosition), best first: moves
// that mate soonest, then drawing moves, then losing moves, the longest
// resistance first. Moves of equal value keep the order of legalMoves.
// Returns their number.
int rankedMoves(const Position& p, RankedMove out[maxMoves]);

}  // namespace kpk
