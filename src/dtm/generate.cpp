// Retrograde generation of one ending's tables, on sets of positions.
//
// A frame is a placement of every man but the black king, with a side to
// move; its 64 places, one for each square of the black king, are one
// 64-bit word (see words.h), and the frames of an ending are its index
// divided by 64. The black king's own moves are shifts of a word; every
// other move that takes nothing maps the word of one frame to the word of
// another under the mask of squares on which the black king would stand in
// its way. Such moves can be taken back the same way, so one walk over them
// serves both directions.
//
// A capture, a promotion or a pawn move leaves the ending or, in a pawn
// ending, its slice (one placement of the pawns): they are the exits, and
// they read finished tables. Pawn endings are solved slice by slice, the
// pawns' advance highest first, so that every slice a pawn move reaches is
// done; slices of equal advance run side by side on the threads. An ending
// without pawns is one slice, on one thread; of its frames with the white
// king on the long diagonal, which come in twins (the other men reflected in
// the diagonal) holding the same positions, one of each pair is solved and
// the other copied from it.
//
// Depth to mate, ply by ply from the checkmates: at an odd ply n, the
// positions with a move into a position found lost at ply n - 1, or whose
// best exit wins in n, are won in n; at an even ply n, the positions with a
// move into a position found won at ply n - 1 (the candidates) are lost in
// n when every move they have reaches a position won sooner and their exits
// no longer keep them from losing. What a frame's exits give is read at its
// set-up, two bytes a place as the output has them: the ply at which they
// win, and the ply from which they stop holding off a loss (escapeByte:
// never), and filed by ply. What the steps find is listed, and written into
// the output (zeroed: a draw's bytes) once the slice's depths are found.
//
// DTZ follows from the results in the same way: zeroing moves are the exits,
// which end the count, so only the moves that take nothing are followed. It
// reads nothing outside its slice, and nothing outside the ending reads it:
// the ending's depths to mate, every slice's, are found first and reported,
// so that the endings needing them can start (dtm.cpp), and then the DTZ of
// every slice, side by side.
//
// The frames a step looks at go in frame order, so that the tests and
// pushes go through the words in the order they lie in memory: those found
// in the step before are lists, and a push only ORs into candidate words,
// which the tests then walk in one pass, testing the frames that have any
// (a side that nothing was pushed into, filed for or pulled is passed over).
//
// A push, or a test trying moves, skips the frames in which nothing could
// count any more (no place left open, none not won; in DTZ, none won or lost
// of unknown DTZ): a bit a frame, so that a man's moves are masked a word
// at a time before they are walked.
//
// A loss step may skip the pushes into one side's frames and test every
// place of that side that could be lost: when the other side's finds of the
// step before are many against the side's undecided frames, nearly every
// such frame would be a candidate anyway, and taking back every move of
// those finds costs more than the tests that the pushes would spare.
//
// Where such a step tests every frame of Black's, in an ending without
// pawns where Black has a rook, bishop or knight, the moves of that man are
// taken for a plane of 4,096 frames at once, a row of 64 words at a time
// (planes.h): the tests then read one word for the man's moves and one for
// the king's. Likewise, in an ending without pawns of one man a side, where
// many of a plane's Black frames were found in the step before, the pushes
// from them take White's man's moves back for the whole plane at once (its
// rows are the frames as they lie), and frame by frame only the king's.
//
// An ending without pawns runs on one thread: every move taken back from a
// frame marks frames of the other side to move, so its steps could be
// shared between two threads, one for each side's frames, with no atomic
// operation; but measured, two threads took as long as one or longer.
// Endings without pawns are built side by side instead (dtm.cpp).

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "dtm/dtm.h"
#include "dtm/internal.h"
#include "dtm/memory.h"
#include "dtm/planes.h"
#include "dtm/words.h"
#include "dtm/workers.h"

namespace kpk::dtm {

namespace {

constexpr std::uint8_t escapeByte = 255;  // an exit that does not lose
constexpr int squareBits = 6;             // of a square, in a frame's number
constexpr int lastPly = 254;
constexpr int plyLists = lastPly + 2;
// Endings of fewer frames than this (those of three men) take no more
// threads than the most slices of one advance, which are all that run side
// by side in their depths to mate: more cost more to start than they spare.
constexpr std::size_t smallEnding = std::size_t{1} << 16;
// A loss step tests every undecided frame of a side where the finds that
// would push into them number at least one in this many of those frames
// (measured: from one in five to one in ten, the fewest instructions).
constexpr std::size_t pullShare = 7;
// A pulled loss step takes Black's man's moves a plane at once where the
// plane has at least this many frames to test (measured: a quarter of the
// plane, the fewest instructions).
constexpr int planeShare = 1024;
// The pushes of a step take White's man's moves a plane at once where the
// plane has at least this many of Black's frames found in the step before.
constexpr int pushPlaneShare = 512;
// The squares to which those pushes take the white king's steps back: in the
// triangle off the long diagonal, where the other men keep their squares and
// the frames have no twins.
constexpr Word planeKingSquares = [] {
    Word w = 0;
    for (Square s = 0; s < squareCount; ++s)
        if (inTriangle(s) && !onLongDiagonal(s))
            w |= bit(s);
    return w;
}();

constexpr std::array<Piece, 4> promotions = {Piece::queen, Piece::rook, Piece::bishop, Piece::knight};

constexpr int forward(Side side) { return side == white ? north : -north; }
constexpr Square transposed(Square s) { return transposedSquares[static_cast<std::size_t>(s)]; }
constexpr int lastRank(Side side) { return side == white ? rank8 : 0; }
constexpr int startRank(Side side) { return side == white ? rank2 : rank7; }

// What an exit tells of the position it leaves, into its two slots.
[[gnu::always_inline]] inline void note(std::uint8_t* slots, std::uint8_t after) {
    if (after & 1) {  // the opponent loses: a win one ply later, and never a loss
        if (slots[0] == 0 || after < slots[0])
            slots[0] = after;
        slots[1] = escapeByte;
    } else if (after == 0) {
        slots[1] = escapeByte;
    } else if (slots[1] != escapeByte && after > slots[1]) {
        slots[1] = after;
    }
}

// The DTM byte of a value.
std::uint8_t byteOf(const Value& v) {
    return v.result == 0 ? 0 : static_cast<std::uint8_t>(v.dtm + 1);
}

// Places of one frame, twelve bytes: the lists of a large ending hold
// millions.
struct [[gnu::packed]] FramePlaces {
    std::uint32_t frame;
    Word places;
};
using PlacesList = std::vector<FramePlaces>;

// A list for each ply.
using PlyLists = std::vector<PlacesList>;

// The squares of a frame's notes (two slots a place, see note) whose slot
// holds value, or with Any any value but 0, as bits: sixteen squares at a
// compare where SSE2 has them.
template <int Slot, bool Any>
Word notesWhere(const std::uint8_t* notes, std::uint8_t value) {
    Word where = 0;
#if defined(__SSE2__)
    const __m128i low = _mm_set1_epi16(0x00ff);
    const __m128i wanted = _mm_set1_epi16(Any ? 0 : value);
    const auto slotOf = [&](int at) {
        const __m128i both = _mm_loadu_si128(reinterpret_cast<const __m128i*>(notes + at));
        return Slot == 0 ? _mm_and_si128(both, low) : _mm_srli_epi16(both, 8);
    };
    constexpr int squaresAtOnce = 16;
    for (int first = 0; first < squareCount; first += squaresAtOnce) {
        const __m128i equal = _mm_packs_epi16(_mm_cmpeq_epi16(slotOf(2 * first), wanted),
                                              _mm_cmpeq_epi16(slotOf(2 * first + squaresAtOnce), wanted));
        auto found = static_cast<unsigned>(_mm_movemask_epi8(equal));
        if constexpr (Any)
            found = ~found & 0xffff;
        where |= Word{found} << first;
    }
#else
    for (Square s = 0; s < squareCount; ++s) {
        const std::uint8_t v = notes[2 * s + Slot];
        where |= Word{Any ? v != 0 : v == value} << s;
    }
#endif
    return where;
}

// What the steps of a run find, step by step in one list, each step's
// places in frame order after the step's before. The list lies in blocks
// that it never moves, so that it grows with no copy and no page written
// twice, and the DTZ's steps take over the depths to mate's blocks.
class StepLog {
public:
    // Begins step n's places; every step before it has begun.
    void startStep(int n) { starts_.resize(static_cast<std::size_t>(n) + 1, size_); }
    [[gnu::always_inline]] void add(std::uint32_t frame, Word places) {
        if (size_ == capacity_)
            grow();
        (*this)[size_++] = {frame, places};
    }
    int steps() const { return static_cast<int>(starts_.size()); }
    // Step n's places: from stepBegin(n) to before stepEnd(n).
    std::size_t stepBegin(int n) const { return starts_[static_cast<std::size_t>(n)]; }
    std::size_t stepEnd(int n) const {
        const auto next = static_cast<std::size_t>(n) + 1;
        return next < starts_.size() ? starts_[next] : size_;
    }
    bool empty(int n) const { return stepBegin(n) == stepEnd(n); }
    // Step n's first place in a frame from first on (stepEnd(n) if none),
    // by halves.
    std::size_t firstFrom(int n, std::uint32_t first) const {
        std::size_t at = stepBegin(n);
        for (std::size_t count = stepEnd(n) - at; count > 0;) {
            const std::size_t half = count / 2;
            if ((*this)[at + half].frame < first) {
                at += half + 1;
                count -= half + 1;
            } else {
                count = half;
            }
        }
        return at;
    }
    FramePlaces& operator[](std::size_t i) { return blocks_[i / blockPlaces][i % blockPlaces]; }
    const FramePlaces& operator[](std::size_t i) const { return blocks_[i / blockPlaces][i % blockPlaces]; }
    // Keeps step 0's places alone: with spare, in the blocks it has, for the
    // steps that follow; without, in as little memory as it needs.
    void keepFirst(bool spare) {
        size_ = stepEnd(0);
        starts_.resize(1);
        if (spare || size_ >= blockPlaces) {
            if (!spare) {
                blocks_.resize((size_ + blockPlaces - 1) / blockPlaces);
                capacity_ = blocks_.size() * blockPlaces;
            }
            return;
        }
        std::vector<std::unique_ptr<FramePlaces[]>> kept;
        if (size_ > 0) {
            kept.push_back(std::make_unique_for_overwrite<FramePlaces[]>(size_));
            std::copy_n(blocks_[0].get(), size_, kept[0].get());
        }
        blocks_ = std::move(kept);
        capacity_ = size_;
    }

private:
    static constexpr std::size_t blockPlaces = 4096;  // 64 KB
    [[gnu::noinline]] void grow() {
        if (capacity_ % blockPlaces != 0) {
            // A short first block, kept as small as it could be: made whole.
            auto whole = std::make_unique_for_overwrite<FramePlaces[]>(blockPlaces);
            std::copy_n(blocks_[0].get(), size_, whole.get());
            blocks_[0] = std::move(whole);
            capacity_ = blockPlaces;
            return;
        }
        blocks_.push_back(std::make_unique_for_overwrite<FramePlaces[]>(blockPlaces));
        capacity_ += blockPlaces;
    }
    std::vector<std::unique_ptr<FramePlaces[]>> blocks_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;  // of the blocks
    std::vector<std::size_t> starts_;
};

// The lists of one slice's run: filed as its frames are set up, and what
// each step finds, in frame order.
struct Lists {
    PlyLists wins = PlyLists(plyLists);      // places whose exits win at a ply
    PlyLists unblocks = PlyLists(plyLists);  // places whose exits stop holding at a ply
    // The places found at each step: won or lost at a ply, then, from the
    // checkmates on, those found at a DTZ.
    StepLog found;
};


// Words of a run, count of them, in working memory kept between builds
// (memory.h).
class Words {
public:
    explicit Words(std::size_t count) : block_(takeWork(count * sizeof(Word))) {
        if (block_.data == nullptr)
            throw std::bad_alloc();
    }
    ~Words() { giveWork(block_); }
    Words(const Words&) = delete;
    Words& operator=(const Words&) = delete;
    Word* at(std::size_t i) const { return static_cast<Word*>(block_.data) + i; }

private:
    WorkBlock block_;
};

// A bit a frame, read as whether moves into the frame may still count: the
// moves a step takes back or tries skip the frames whose bit is clear, a
// man's moves a word of bits at a time. The bits lie in frame order, where
// the frames that the lowest man's moves reach are one word; and, where the
// frame's two lowest squares are two men's, once more with those two
// squares swapped, for the other man's.
class FrameSet {
public:
    // The words a set of frames needs, at most.
    static constexpr std::size_t words(std::size_t frames) { return 2 * layoutWords(frames); }
    // Over words(frames) words from at on; swapped: kept the second way too.
    FrameSet(Word* at, std::size_t frames, bool swapped)
        : byFrame_(at), bySecond_(swapped ? at + layoutWords(frames) : nullptr) {}

    // The frames base + s * stride, a bit for each square s: those of a man
    // whose square moves the frame by stride (the frame of base having it
    // on a1); every frame for a stride the bits do not lie along.
    [[gnu::always_inline]] Word along(std::uint32_t base, std::uint32_t stride) const {
        if (stride == 1)
            return byFrame_[base / squareCount];
        if (stride == squareCount && bySecond_ != nullptr)
            return bySecond_[second(base)];
        return ~Word{0};
    }
    [[gnu::always_inline]] void put(std::uint32_t g, bool on) {
        const Word b = Word{1} << (g % squareCount);
        byFrame_[g / squareCount] = on ? byFrame_[g / squareCount] | b : byFrame_[g / squareCount] & ~b;
        if (bySecond_ != nullptr) {
            const Word c = Word{1} << (g / squareCount % squareCount);
            bySecond_[second(g)] = on ? bySecond_[second(g)] | c : bySecond_[second(g)] & ~c;
        }
    }

private:
    static constexpr std::size_t layoutWords(std::size_t frames) { return (frames + squareCount - 1) / squareCount; }
    // The word of bySecond holding frame g (its bit: g's second square).
    static std::size_t second(std::uint32_t g) {
        constexpr std::uint32_t block = squareCount * squareCount;
        return std::size_t{g / block} * squareCount + g % squareCount;
    }
    Word* byFrame_;
    Word* bySecond_;
};

// Generator<anyMen, ...> reads the count of men and whether there are pawns
// from its ending.
constexpr int anyMen = -1;

// One ending's run. The endings of four men, whose runs are long, have it
// compiled for two men beside the kings, with pawns and without, so that
// every loop over the men has a known length; the rest of the ending is
// data. The endings of fewer men share one run that reads its count.
template <int Men, bool Pawns>
class Generator {
public:
    Generator(int ending, std::uint8_t* out, unsigned threads, const std::function<void()>& depthsDone)
        : id_(ending), e_(endingInfo(ending)), out_(out), depthsDone_(depthsDone),
          sideFrames_(e_.sideSize / squareCount), frames_(2 * std::size_t{sideFrames_}),
          workers_(threadsFor(threads)),
          words_(wordArrays * frames_ + frameSets * FrameSet::words(frames_)),
          sets_{frameSet(0), frameSet(1)} {
        // Each word is set up before it is read.
        std::size_t next = 0;
        for (Word** words :
             {&legal_, &open_, &won_, &lost_, &stale_, &blocked_, &cand_, &candLoss_, &hasQuiet_, &zeroWin_})
            *words = words_.at(frames_ * next++);
        // How far a man's square, and with pawns the white king's, moves a
        // frame number.
        Placement p = frameAt(0);
        const std::uint32_t at = frameOf(p);
        for (int i = 0; i < men(); ++i) {
            Placement q = p;
            ++q.man[i];
            manStride_[i] = frameOf(q) - at;
        }
        Placement q = p;
        ++q.whiteKing;
        kingStride_ = pawns() ? frameOf(q) - at : 0;
    }

    // Every depth to mate first, then every DTZ: the endings that need this
    // one read only its depths to mate, and may start before its DTZ.
    void run() {
        if (!pawns()) {
            Depths depths = solveDepths(0);
            depthsDone_();
            solveZeroings(0, depths);
            return;
        }
        // Slices by the pawns' advance, the furthest first. A pawn move
        // zeroes the count, so the slices' DTZ need nothing of each other,
        // and go side by side all at once.
        const std::vector<std::vector<std::uint32_t>> byAdvance = slicesByAdvance();
        std::vector<Depths> depths(e_.slices);
        for (auto level = byAdvance.rbegin(); level != byAdvance.rend(); ++level) {
            const std::vector<std::uint32_t>& slices = *level;
            workers_.run(slices.size(), 1, [&](std::size_t begin, std::size_t end, unsigned) {
                for (std::size_t i = begin; i < end; ++i)
                    depths[slices[i]] = solveDepths(slices[i]);
            });
        }
        depthsDone_();
        workers_.run(e_.slices, 1, [&](std::size_t begin, std::size_t end, unsigned) {
            for (std::size_t s = begin; s < end; ++s)
                solveZeroings(static_cast<std::uint32_t>(s), depths[s]);
        });
    }

private:
    // The men beside the kings, and whether any is a pawn.
    constexpr int men() const {
        if constexpr (Men == anyMen)
            return e_.material.count;
        else
            return Men;
    }
    constexpr bool pawns() const {
        if constexpr (Men == anyMen)
            return e_.pawns;
        else
            return Pawns;
    }

    // The threads of the run: one without pawns (see the top of this file);
    // with pawns those asked for, in a small ending no more than the most
    // slices of one advance (measured, a cold answer of King and Pawn
    // versus King on every core: 7.2 ms on one thread, 5.7 ms on four,
    // 6.0 ms on fifteen).
    unsigned threadsFor(unsigned threads) const {
        if (!pawns())
            return 1;
        if (frames_ >= smallEnding)
            return threads;
        std::size_t widest = 1;
        for (const std::vector<std::uint32_t>& level : slicesByAdvance())
            widest = std::max(widest, level.size());
        return static_cast<unsigned>(std::min<std::size_t>(threads, widest));
    }

    // The slices of a pawn ending by how far their pawns have come (advance).
    std::vector<std::vector<std::uint32_t>> slicesByAdvance() const {
        std::vector<std::vector<std::uint32_t>> byAdvance(2 * rankCount * maxExtraMen);
        for (std::uint32_t s = 0; s < e_.slices; ++s)
            byAdvance[static_cast<std::size_t>(advance(s))].push_back(s);
        return byAdvance;
    }

    // How far the pawns of slice s have come: ranks from their start.
    int advance(std::uint32_t s) const {
        const Placement p = placementAt(e_, s * e_.sliceFrames * squareCount);
        int a = 0;
        for (int i = 0; i < men(); ++i)
            if (e_.material.piece[i] == Piece::pawn)
                a += e_.material.owner[i] == white ? rankOf(p.man[i]) : rank8 - rankOf(p.man[i]);
        return a;
    }

    // The placement of frame f, its black king on a1.
    Placement frameAt(std::uint32_t f) const {
        Placement p;
        p.side = f < sideFrames_ ? white : black;
        std::uint32_t local = f - (p.side == white ? 0 : sideFrames_);
        if (!pawns()) {
            for (int i = men() - 1; i >= 0; --i) {
                p.man[i] = static_cast<Square>(local & squareMask);
                local >>= 6;
            }
            p.whiteKing = slotTables.triangleSquare[local];
            return p;
        }
        if (men() == 2 && e_.pawnCount == 1) {
            p.man[0] = static_cast<Square>(local & squareMask);
            local >>= 6;
        }
        p.whiteKing = static_cast<Square>(local & squareMask);
        local >>= 6;
        if (e_.pawnCount == 2) {
            p.man[1] = pawnSquare(static_cast<int>(local % pawnSquares));
            local /= pawnSquares;
        }
        p.man[e_.firstPawn] = firstPawnSquare(static_cast<int>(local));
        return p;
    }
    std::uint32_t frameOf(const Placement& p) const { return placeOf(e_, p) / squareCount; }

    // Without pawns, a frame whose white king stands on the long diagonal
    // and its twin, the other men reflected in that diagonal, hold the same
    // positions, each at the other's reflected place. Only the lower of the
    // two frames is solved (a frame that is its own twin, every man on the
    // diagonal, is solved whole); every move into the other is taken into
    // it, and the other's bytes are copied from it at the end.
    // Without pawns a frame's number is, within its side's, the king's slot
    // and then each man's square, the last man's lowest.
    std::uint32_t twinOf(std::uint32_t f) const {
        const std::uint32_t side = f < sideFrames_ ? 0 : sideFrames_;
        const std::uint32_t local = f - side;
        const int menBits = squareBits * men();
        std::uint32_t twin = local >> menBits << menBits;
        for (int at = 0; at < menBits; at += squareBits)
            twin |= static_cast<std::uint32_t>(transposed(static_cast<Square>(local >> at & squareMask))) << at;
        return side + twin;
    }
    bool kingOnLongDiagonal(std::uint32_t f) const {
        const std::uint32_t local = f < sideFrames_ ? f : f - sideFrames_;
        return !pawns() && onLongDiagonal(slotTables.triangleSquare[local >> (squareBits * men())]);
    }
    bool unsolvedTwin(std::uint32_t f) const { return kingOnLongDiagonal(f) && twinOf(f) < f; }
    Side sideOf(std::uint32_t f) const { return f < sideFrames_ ? white : black; }
    std::uint32_t otherSide(std::uint32_t f) const { return f < sideFrames_ ? f + sideFrames_ : f - sideFrames_; }
    std::uint8_t* slots(std::uint32_t f, Square bk) const {
        return out_ + 2 * (std::size_t{f} * squareCount + static_cast<std::size_t>(bk));
    }
    const std::uint8_t* tablesOf(int ending) const {
        return ending == id_ ? out_ : mateTables[ending].load(std::memory_order_acquire);
    }

    // Frame set i, in the words after the arrays'; swapped too where two
    // men's squares are a frame's lowest (see FrameSet).
    FrameSet frameSet(std::size_t i) const {
        const bool swapped = men() == 2 && (!pawns() || e_.pawnCount == 1);
        return FrameSet(words_.at(wordArrays * frames_ + i * FrameSet::words(frames_)), frames_, swapped);
    }

    // Each bit of set for frames from begin on, count of them, from
    // has(frame), an unsolved twin's from its solved twin.
    template <class Has>
    void fillSet(FrameSet& set, std::uint32_t begin, std::uint32_t count, const Has& has) {
        for (std::uint32_t g = begin; g < begin + count; ++g)
            set.put(g, has(unsolvedTwin(g) ? twinOf(g) : g));
    }
    // Clears the bit of frame g in set, and its twin's.
    void clearFrame(FrameSet& set, std::uint32_t g) {
        set.put(g, false);
        if (kingOnLongDiagonal(g))
            set.put(twinOf(g), false);
    }

    // fn(frame after, symmetry, mask) for one move; false when fn, returning
    // a bool, asks for no more.
    template <class Fn>
    static bool visit(const Fn& fn, std::uint32_t f, Symmetry sym, Word mask) {
        if constexpr (std::is_same_v<decltype(fn(f, sym, mask)), bool>) {
            return fn(f, sym, mask);
        } else {
            fn(f, sym, mask);
            return true;
        }
    }

    // The moves of mover's king and pieces that take nothing, from frame f
    // (of either side to move, placed as p), into frames of into (null:
    // any): fn(frame after, symmetry, mask) for each, the mask holding the
    // black king's squares that leave the move open and the symmetry taking
    // them to that frame's squares. The frame after is always one that is
    // solved (a twin's in place of an unsolved one; both images when it is
    // its own twin). A fn that returns false stops the walk. byPlane: the
    // moves that pushManPlanes takes are left out (the first man's, and the
    // white king's to planeKingSquares).
    template <class Fn>
    void forQuiet(std::uint32_t f, const Placement& p, Side mover, const FrameSet* into, const Fn& fn,
                  bool byPlane = false) const {
        Word occupied = bit(p.whiteKing);
        for (int i = 0; i < men(); ++i)
            occupied |= bit(p.man[i]);
        const std::uint32_t after = otherSide(f);
        // The frame after a move, or its twin, whichever is solved.
        const auto solved = [&](std::uint32_t g, std::uint32_t twin, Symmetry sym, Word mask) {
            const Symmetry reflected{sym.flip, !sym.transpose};
            if (g != twin)
                return g < twin ? visit(fn, g, sym, mask) : visit(fn, twin, reflected, mask);
            return visit(fn, g, sym, mask) && visit(fn, g, reflected, mask);
        };
        // With the white king on the long diagonal, a man's move leads to a
        // frame with a twin.
        const bool twins = !pawns() && onLongDiagonal(p.whiteKing);
        std::uint32_t twinAfter = after;
        if (twins)
            for (int i = 0; i < men(); ++i)
                twinAfter += static_cast<std::uint32_t>(transposed(p.man[i]) - p.man[i]) * manStride_[i];
        for (int i = byPlane ? 1 : 0; i < men(); ++i) {
            const Piece piece = e_.material.piece[i];
            if (e_.material.owner[i] != mover || piece == Piece::pawn)
                continue;
            const Square from = p.man[i];
            const std::uint32_t stride = manStride_[i];
            const std::uint32_t base = after - static_cast<std::uint32_t>(from) * stride;
            // With so few men, the empty board's reach less what each man
            // hides from a line piece.
            Word targets = openReach[static_cast<std::size_t>(piece)][static_cast<std::size_t>(from)] & ~occupied;
            if (piece != Piece::knight) {
                targets &= ~shadowOf(from, p.whiteKing);
                for (int j = 0; j < men(); ++j)
                    targets &= ~shadowOf(from, p.man[j]);
            }
            if (into != nullptr)
                targets &= into->along(base, stride);
            // A move is open where the black king stands neither on its
            // square nor between.
            const auto mask = [from](Square s) { return ~pathTo(from, s); };
            if (!twins) {
                for (Word to = targets; to != 0; to &= to - 1) {
                    const Square s = lowestSquare(to);
                    if (!visit(fn, base + static_cast<std::uint32_t>(s) * stride, Symmetry{}, mask(s)))
                        return;
                }
                continue;
            }
            const std::uint32_t twinBase = twinAfter - static_cast<std::uint32_t>(transposed(from)) * stride;
            for (Word to = targets; to != 0; to &= to - 1) {
                const Square s = lowestSquare(to);
                if (!solved(base + static_cast<std::uint32_t>(s) * stride,
                            twinBase + static_cast<std::uint32_t>(transposed(s)) * stride, Symmetry{}, mask(s)))
                    return;
            }
        }
        if (mover != white)
            return;
        Word steps = kingReach[static_cast<std::size_t>(p.whiteKing)] & ~occupied;
        if (pawns()) {
            const std::uint32_t base = after - static_cast<std::uint32_t>(p.whiteKing) * kingStride_;
            if (into != nullptr)
                steps &= into->along(base, kingStride_);
            for (Word to = steps; to != 0; to &= to - 1) {
                const Square s = lowestSquare(to);
                if (!visit(fn, base + static_cast<std::uint32_t>(s) * kingStride_, Symmetry{}, ~bit(s)))
                    return;
            }
            return;
        }
        // The king's square taken into the triangle, and the men with it.
        const std::uint32_t sideBase = after < sideFrames_ ? 0 : sideFrames_;
        if (byPlane)
            steps &= ~planeKingSquares;
        for (Word to = steps; to != 0; to &= to - 1) {
            const Square s = lowestSquare(to);
            const auto& image = slotTables.image[static_cast<std::size_t>(s)];
            const Square king = image[static_cast<std::size_t>(s)];
            const std::uint32_t slot = slotTables.triangleSlot[static_cast<std::size_t>(king)];
            std::uint32_t g = slot;
            for (int i = 0; i < men(); ++i)
                g = g * squareCount + image[static_cast<std::size_t>(p.man[i])];
            const Symmetry sym = slotTables.symmetry[static_cast<std::size_t>(s)];
            // The same few steps for every frame of a king's square: a
            // branch the processor learns.
            if (!onLongDiagonal(king)) {
                if (!visit(fn, sideBase + g, sym, ~bit(s)))
                    return;
                continue;
            }
            std::uint32_t twin = slot;
            for (int i = 0; i < men(); ++i)
                twin = twin * squareCount +
                       static_cast<std::uint32_t>(transposed(image[static_cast<std::size_t>(p.man[i])]));
            if (!solved(sideBase + g, sideBase + twin, sym, ~bit(s)))
                return;
        }
    }

    // The places of want (places of frame g) with a move that takes nothing
    // into a place of x(frame after), the walk ending once each has one;
    // the black king's steps, which cost a shift, first. Moves into frames
    // not of into (if not null) are skipped: x is empty there.
    template <class X>
    Word reachedOf(std::uint32_t g, const Placement& p, const X& x, Word want, const FrameSet* into) const {
        Word reach = p.side == black ? want & kingAttacks(x(otherSide(g))) : 0;
        if (reach != want)
            forQuiet(g, p, p.side, into, [&](std::uint32_t f, Symmetry sym, Word mask) {
                reach |= want & mask & unmapWord(sym, x(f));
                return reach != want;
            });
        return reach;
    }

    // Whether the loss tests of Black's frames, where they test every frame,
    // take the moves of Black's man a plane at once (planes.h): in endings
    // without pawns where Black has a man (the lowest of the frame's
    // squares) other than a queen, whose eight lines cost more than the
    // tests they spare (measured: King and Queen versus King and Queen 15 %
    // slower).
    bool blackManByPlanes() const {
        return men() == maxExtraMen && !pawns() && e_.material.owner[1] == black &&
               e_.material.piece[1] != Piece::queen;
    }

    // Whether the pushes from Black's frames take the moves of White's man
    // (the highest of the frame's squares) a plane at once, where a plane has
    // enough finds: in endings without pawns of one man a side.
    bool whiteManByPlanes() const {
        return men() == maxExtraMen && !pawns() && e_.material.owner[0] == white && e_.material.owner[1] == black;
    }

    // Marks as candidates, in cand, the places before the places x of frame
    // f by a move that takes nothing, but in frames not of into, where no
    // candidate would count; byPlane: but the moves pushed a plane at once
    // (pushManPlanes). Every frame marked has the other side to move
    // than f. Out of line: in line, it changed GCC's inlining of the steps
    // around it, which cost more than the call (measured: King and Queen
    // versus King and Rook 2 % more instructions).
    [[gnu::noinline]] void push(std::uint32_t f, Word x, Word* cand, const FrameSet& into, bool byPlane = false) const {
        if (x == 0)
            return;
        const Placement p = frameAt(f);
        const Side mover = p.side ^ 1;
        forQuiet(
            f, p, mover, &into, [&](std::uint32_t g, Symmetry sym, Word mask) { cand[g] |= mapWord(sym, x & mask); },
            byPlane);
        if (mover == black)
            cand[otherSide(f)] |= kingAttacks(x);
    }

    // The DTM byte of a position of another ending, or of a finished slice.
    std::uint8_t storedByte(const Position& q) const {
        const Located at = findPlace(q);
        return tablesOf(at.ending)[2 * std::size_t{at.index}];
    }

    // The DTM byte of a position whose side to move may take en passant:
    // the best of that capture and of its other moves, which the stored
    // position without the en passant square has.
    std::uint8_t enPassantByte(const Position& next) const {
        Move moves[maxMoves];
        const int count = legalMoves(next, moves);
        Position plain = next;
        plain.enPassant = noSquare;
        bool others = false;
        Value best{-2, 0, 0};
        const auto consider = [&](const Value& v) {
            const bool better = best.result < -1 || v.result > best.result ||
                                (v.result == best.result && v.result > 0 && v.dtm < best.dtm) ||
                                (v.result == best.result && v.result < 0 && v.dtm > best.dtm);
            if (better)
                best = v;
        };
        for (int i = 0; i < count; ++i) {
            if (moves[i].to != next.enPassant || pieceOn(next, moves[i].from) != Piece::pawn) {
                others = true;
                continue;
            }
            const Value after = valueOfBytes(storedByte(play(next, moves[i])), 0);
            consider(Value{-after.result, after.result == 0 ? 0 : after.dtm + 1, 0});
        }
        if (others)
            consider(valueOfBytes(storedByte(plain), 0));
        return byteOf(best);
    }

    // Notes, into the notes of a frame (two slots a place, as the output
    // has), the exits' values at the black king's squares in bits: after is
    // the position the move leads to, its black king not yet placed.
    void noteAfter(std::uint8_t* notes, Position after, Word bits) const {
        after.blackKing = 0;
        const Stored stored = storedOf(after);
        const std::uint8_t* tables = tablesOf(stored.ending);
        const EndingInfo& te = endingInfo(stored.ending);
        if (stored.flip && !te.pawns) {
            // The black king is the stored white king, and takes the board's
            // symmetry with it: a place a square.
            for (; bits != 0; bits &= bits - 1) {
                after.blackKing = lowestSquare(bits);
                note(notes + 2 * after.blackKing, tables[2 * std::size_t{findPlace(after).index}]);
            }
            return;
        }
        // The symmetry the other men take is the same for every square of
        // this black king.
        Placement t = stored.placed;
        Symmetry sym{};
        sortLikeMen(te, t);
        if (te.pawns) {
            if (fileOf(t.man[te.firstPawn]) > fileD) {
                sym.flip = fileH;
                mirrorPlacement(te, t);
                sortLikeMen(te, t);
            }
        } else {
            sym = slotTables.symmetry[static_cast<std::size_t>(t.whiteKing)];
            t.whiteKing = applySymmetry(sym, t.whiteKing);
            for (int i = 0; i < te.material.count; ++i)
                t.man[i] = applySymmetry(sym, t.man[i]);
            sortLikeMen(te, t);
        }
        // The byte of the black king on bk: base[stride * applySymmetry(at, bk)].
        std::uint32_t first = 0;
        std::size_t stride = 2;
        Symmetry at = sym;
        if (stored.flip) {
            // The stored white king, the board turned: the place moves by
            // one stride for each of its squares.
            t.whiteKing = 0;
            first = placeOf(te, t);
            t.whiteKing = 1;
            stride = 2 * std::size_t{placeOf(te, t) - first};
            at = Symmetry{static_cast<std::uint8_t>(sym.flip ^ colourFlip), false};
        } else {
            // The stored black king: its places lie in one run of 64 (either
            // image in the diagonal is kept).
            t.blackKing = 0;
            first = placeOf(te, t);
        }
        const std::uint8_t* base = tables + 2 * std::size_t{first};
#if defined(__SSE2__)
        // The places lie as the notes do, but for the flip: a rank at a time,
        // where no other thread may be writing the DTZ bytes read with them
        // (this ending's own are written after its depths to mate).
        if (stride == 2 && !at.transpose &&
            (stored.ending == id_ || endingTables[stored.ending].load(std::memory_order_acquire) != nullptr)) {
            noteRanks(notes, base, at.flip, bits);
            return;
        }
#endif
        for (; bits != 0; bits &= bits - 1) {
            const Square bk = lowestSquare(bits);
            note(notes + 2 * bk, base[stride * static_cast<std::size_t>(applySymmetry(at, bk))]);
        }
    }

#if defined(__SSE2__)
    // note for the places of bits, eight at a time, from the depth-to-mate
    // bytes of a frame's run of places (two bytes each) whose square bk holds
    // the place of bk ^ flip: each place's two bytes a lane of 16 bits, no
    // branch on the values.
    static void noteRanks(std::uint8_t* notes, const std::uint8_t* run, int flip, Word bits) {
        const __m128i low = _mm_set1_epi16(0x00ff), one = _mm_set1_epi16(1), zero = _mm_setzero_si128();
        const __m128i never = _mm_set1_epi16(escapeByte);
        const int rankFlip = flip >> 3;
        for (int rank = 0; rank < rankCount; ++rank) {
            const __m128i in = rankLanes(bits, rank);
            const auto* from = reinterpret_cast<const __m128i*>(run + 2 * fileCount * (rank ^ rankFlip));
            __m128i after = _mm_loadu_si128(from);
            if (flip & fileH) {
                // The files mirrored: the eight lanes in reverse.
                after = _mm_shufflelo_epi16(after, _MM_SHUFFLE(0, 1, 2, 3));
                after = _mm_shufflehi_epi16(after, _MM_SHUFFLE(0, 1, 2, 3));
                after = _mm_shuffle_epi32(after, _MM_SHUFFLE(1, 0, 3, 2));
            }
            after = _mm_and_si128(after, low);
            auto* at = reinterpret_cast<__m128i*>(notes + 2 * fileCount * rank);
            const __m128i before = _mm_loadu_si128(at);
            const __m128i wins = _mm_cmpeq_epi16(_mm_and_si128(after, one), one);
            const __m128i holds = _mm_or_si128(wins, _mm_cmpeq_epi16(after, zero));
            // The first slot: where the opponent loses, the sooner win (0 is
            // none, taken as the latest).
            const __m128i first = _mm_and_si128(before, low);
            const __m128i sooner =
                _mm_min_epi16(_mm_or_si128(first, _mm_and_si128(_mm_cmpeq_epi16(first, zero), low)), after);
            const __m128i nowFirst = _mm_or_si128(_mm_and_si128(wins, sooner), _mm_andnot_si128(wins, first));
            // The second: never, where the exit wins or draws; else the later.
            const __m128i later = _mm_max_epi16(_mm_srli_epi16(before, 8), after);
            const __m128i nowSecond = _mm_or_si128(_mm_and_si128(holds, never), _mm_andnot_si128(holds, later));
            const __m128i now = _mm_or_si128(nowFirst, _mm_slli_epi16(nowSecond, 8));
            _mm_storeu_si128(at, _mm_or_si128(_mm_and_si128(in, now), _mm_andnot_si128(in, before)));
        }
    }
#endif

    // The exits of a frame, placed as p, at its places legal: notes their
    // values into notes and returns the places that have one.
    Word exits(std::uint8_t* notes, const Placement& p, Word legal) const {
        const Position pos = positionOf(e_, p);
        const Side us = p.side;
        const Word occupied = frameSquares(pos);
        Word any = 0;
        // The position after man i (or a king) goes to `to` (as promoted),
        // man `taken` (or none) leaving the board.
        constexpr int kingMoves = -1, blackKingMoves = -2;
        const auto moved = [&](int i, Square to, Piece promoted, int taken) {
            Position after = pos;
            after.sideToMove = us ^ 1;
            if (i == kingMoves) {
                after.whiteKing = to;
            } else if (i == blackKingMoves) {
                after.blackKing = to;
            } else {
                after.men[i].square = to;
                if (promoted != Piece::none)
                    after.men[i].piece = promoted;
            }
            if (taken >= 0) {
                for (int j = taken; j + 1 < after.menCount; ++j)
                    after.men[j] = after.men[j + 1];
                --after.menCount;
            }
            return after;
        };
        const auto leave = [&](const Position& after, Word open) {
            const Word bits = legal & open & safeAfterMove(after);
            if (bits != 0) {
                any |= bits;
                noteAfter(notes, after, bits);
            }
        };
        const auto enemyAt = [&](Square s) {
            for (int j = 0; j < pos.menCount; ++j)
                if (pos.men[j].owner != us && pos.men[j].square == s)
                    return j;
            return -1;
        };
        for (int i = 0; i < pos.menCount; ++i) {
            const Man& m = pos.men[i];
            if (m.owner != us)
                continue;
            const Square from = m.square;
            if (m.piece != Piece::pawn) {
                for (int j = 0; j < pos.menCount; ++j)
                    if (pos.men[j].owner != us &&
                        (pieceAttacks(m.piece, us, from, occupied) & bit(pos.men[j].square)))
                        leave(moved(i, pos.men[j].square, Piece::none, j),
                              ~betweenSquares(from, pos.men[j].square));
                continue;
            }
            const Square single = from + forward(us);
            const bool promoting = rankOf(single) == lastRank(us);
            for (Word takes = pieceAttacks(Piece::pawn, us, from, 0); takes != 0; takes &= takes - 1) {
                const Square s = lowestSquare(takes);
                const int j = enemyAt(s);
                if (j < 0)
                    continue;
                if (promoting)
                    for (const Piece promoted : promotions)
                        leave(moved(i, s, promoted, j), ~Word{0});
                else
                    leave(moved(i, s, Piece::none, j), ~Word{0});
            }
            if (occupied & bit(single))
                continue;
            if (promoting) {
                for (const Piece promoted : promotions)
                    leave(moved(i, single, promoted, -1), ~bit(single));
                continue;
            }
            leave(moved(i, single, Piece::none, -1), ~bit(single));
            const Square twice = single + forward(us);
            if (rankOf(from) != startRank(us) || (occupied & bit(twice)))
                continue;
            const Position after = moved(i, twice, Piece::none, -1);
            const Word open = ~bit(single) & ~bit(twice);
            bool takerBeside = false;
            for (int j = 0; j < pos.menCount; ++j)
                takerBeside |= pos.men[j].owner != us && pos.men[j].piece == Piece::pawn &&
                               rankOf(pos.men[j].square) == rankOf(twice) &&
                               (fileOf(pos.men[j].square) - fileOf(twice) == 1 ||
                                fileOf(twice) - fileOf(pos.men[j].square) == 1);
            if (!takerBeside) {
                leave(after, open);
                continue;
            }
            // The other side may take en passant: each place on its own.
            Word bits = legal & open & safeAfterMove(after);
            any |= bits;
            for (; bits != 0; bits &= bits - 1) {
                Position before = pos;
                before.blackKing = lowestSquare(bits);
                const Position next = play(before, Move{from, twice, Piece::none});
                note(notes + 2 * before.blackKing,
                     next.enPassant == noSquare ? storedByte(next) : enPassantByte(next));
            }
        }
        if (us == white) {
            for (int j = 0; j < pos.menCount; ++j)
                if (pos.men[j].owner == black && areAdjacent(pos.whiteKing, pos.men[j].square))
                    leave(moved(kingMoves, pos.men[j].square, Piece::none, j), ~Word{0});
            return any;
        }
        // The black king takes a white man: one position after, whichever
        // square it came from.
        for (int j = 0; j < pos.menCount; ++j) {
            if (pos.men[j].owner != white)
                continue;
            const Square s = pos.men[j].square;
            Word from = legal & kingReach[static_cast<std::size_t>(s)];
            if (from == 0)
                continue;
            const Position after = moved(blackKingMoves, s, Piece::none, j);
            if ((safeAfterMove(after) & bit(s)) == 0)
                continue;  // the man is guarded
            Position placed = after;
            placed.blackKing = s;
            const std::uint8_t value = storedByte(placed);
            any |= from;
            for (; from != 0; from &= from - 1)
                note(notes + 2 * lowestSquare(from), value);
        }
        return any;
    }

    // ---------------------------------------------------------------------
    // One slice.

    struct SliceRun {
        Generator& gen;
        std::uint32_t slice;
        Lists lists;
        std::uint32_t count;  // frames of one side in the slice

        SliceRun(Generator& g, std::uint32_t s) : gen(g), slice(s), count(g.e_.sliceFrames) {
            if (g.blackManByPlanes())
                planeAfter.resize(planeWords);
            if (g.blackManByPlanes() || g.whiteManByPlanes())
                planeReach.resize(planeWords);
            if (g.whiteManByPlanes())
                pushed.resize(planeWords);
        }

        // The plane that blackManReach saw last (planes.h), none at the
        // start of each step: its words after Black's moves, what Black's
        // man reaches of them, and whether it was worth taking whole.
        static constexpr std::uint32_t noPlane = ~std::uint32_t{0};
        std::vector<Word> planeAfter, planeReach;
        std::uint32_t planeFirst = noPlane;
        bool planeTaken = false;
        // A plane's words pushed from by pushManPlanes, empty between planes.
        std::vector<Word> pushed;

        // Into reach, the places of Black's frame g from which a move of
        // Black's man reaches a place of x; false where g's plane, when the
        // step first comes to it, has too few frames left to test (tested:
        // their words not empty) to be worth taking whole.
        bool blackManReach(std::uint32_t g, const Word* x, const Word* tested, Word& reach) {
            constexpr auto frames = static_cast<std::uint32_t>(planeWords);
            const std::uint32_t first = g / frames * frames;
            if (first != planeFirst)
                takePlane(first, x, tested);
            if (!planeTaken)
                return false;
            const std::uint32_t l = g - first;
            reach = planeReach[l % squareCount * squareCount + l / squareCount];
            return true;
        }
        // Counts the frames of plane first left to test and, with enough,
        // takes its words after Black's moves and what the man reaches.
        // Once a plane a step: out of line, so as to leave the tests'
        // inlining as it is.
        [[gnu::noinline]] void takePlane(std::uint32_t first, const Word* x, const Word* tested) {
            planeFirst = first;
            int frames = 0;
            for (std::uint32_t at = first; at < first + planeWords; at += squareCount)
                frames += __builtin_popcountll(nonEmptyWords<false>(tested + at, nullptr, squareCount));
            planeTaken = frames >= planeShare;
            if (!planeTaken)
                return;
            const Square king = gen.frameAt(first).whiteKing;
            lowestManRows(x + gen.otherSide(first), onLongDiagonal(king), planeAfter.data());
            planeMoves(gen.e_.material.piece[1], king, planeAfter.data(), planeReach.data());
        }

        // Marks in cand, within within's words, the places from which a move
        // of White's man that takes nothing, or a step of the white king from
        // a square of planeKingSquares, reaches a place x(frame, places) of a
        // frame of Black's found at step n, a plane at once for each plane of
        // at least pushPlaneShare such frames (x not empty); returns the
        // planes so taken, a bit for each (pushedByPlane). Once a step: out of
        // line, as takePlane.
        template <class X>
        [[gnu::noinline]] std::uint32_t pushManPlanes(int n, const X& x, Word* cand, const Word* within) {
            if (!gen.whiteManByPlanes())
                return 0;
            static_assert(triangleSlots <= 32);
            constexpr auto frames = static_cast<std::uint32_t>(planeWords);
            const StepLog& log = lists.found;
            const std::size_t end = log.stepEnd(n);
            std::uint32_t taken = 0;
            for (std::size_t at = log.firstFrom(n, gen.sideFrames_); at < end;) {
                const std::uint32_t first = log[at].frame / frames * frames;
                std::size_t stop = at;
                int finds = 0;
                for (; stop < end && log[stop].frame < first + frames; ++stop) {
                    const Word w = x(log[stop].frame, log[stop].places);
                    pushed[log[stop].frame - first] = w;
                    finds += w != 0 ? 1 : 0;
                }
                if (finds >= pushPlaneShare) {
                    gen.checkStop();
                    taken |= std::uint32_t{1} << ((first - gen.sideFrames_) / frames);
                    const Square king = gen.frameAt(first).whiteKing;
                    planeMoves(gen.e_.material.piece[0], king, pushed.data(), planeReach.data());
                    const std::uint32_t before = gen.otherSide(first);
                    addHighestManRows(planeReach.data(), ~Word{0}, onLongDiagonal(king), within + before,
                                      cand + before);
                    // The king from s, the black king not on s: the frames
                    // of s's plane with the men where they are.
                    for (Word steps = kingReach[static_cast<std::size_t>(king)] & planeKingSquares; steps != 0;
                         steps &= steps - 1) {
                        const Square s = lowestSquare(steps);
                        const std::uint32_t to = slotTables.triangleSlot[static_cast<std::size_t>(s)] * frames;
                        addHighestManRows(pushed.data(), ~bit(s), false, within + to, cand + to);
                    }
                }
                for (; at < stop; ++at)
                    pushed[log[at].frame - first] = 0;
            }
            return taken;
        }
        // Whether the moves from frame f that pushManPlanes takes were pushed
        // with its plane's, planes taken.
        bool pushedByPlane(std::uint32_t taken, std::uint32_t f) const {
            return taken != 0 && gen.sideOf(f) == black &&
                   (taken >> ((f - gen.sideFrames_) / static_cast<std::uint32_t>(planeWords)) & 1) != 0;
        }

        std::uint32_t frame(std::size_t i) const {
            const auto k = static_cast<std::uint32_t>(i);
            return k < count ? slice * count + k : gen.sideFrames_ + slice * count + (k - count);
        }

        // fn(item) for each of size items.
        template <class Fn>
        void each(std::size_t size, const Fn& fn) {
            // A stop is looked for every so many items, so that it is seen
            // within a step too.
            constexpr std::size_t stopEvery = 1024;
            for (std::size_t i = 0; i < size; ++i) {
                if (i % stopEvery == stopEvery - 1)
                    gen.checkStop();
                fn(i);
            }
        }

        // The slice's first frame with side to move side; its frames of that
        // side follow it.
        std::uint32_t first(Side side) const { return (side == white ? 0 : gen.sideFrames_) + slice * count; }

        // fn(frame) for each of the slice's frames whose word in a[side]
        // (ORed with b[side]'s, where Both) is not empty, in frame order; a
        // side with a null, which has none, is passed over.
        template <bool Both, class Fn>
        void eachNonEmpty(const std::array<const Word*, 2>& as, const std::array<const Word*, 2>& bs, const Fn& fn) {
            // A stop is looked for every so many frames.
            constexpr std::uint32_t stopEvery = 1024;
            constexpr std::uint32_t block = 64;
            for (const Side side : {white, black}) {
                const Word* const a = as[side];
                const Word* const b = bs[side];
                if (a == nullptr)
                    continue;
                const std::uint32_t begin = first(side), end = begin + count;
                for (std::uint32_t at = begin; at < end; at += block) {
                    if (at % stopEvery < block)
                        gen.checkStop();
                    // Which frames of the block to visit, without a branch
                    // for each.
                    const auto size = static_cast<int>(std::min(block, end - at));
                    for (Word which = nonEmptyWords<Both>(a + at, Both ? b + at : nullptr, size); which != 0;
                         which &= which - 1)
                        fn(at + static_cast<std::uint32_t>(lowestSquare(which)));
                }
            }
        }

        // fn(frame) for each of the slice's frames with side to move side.
        template <class Fn>
        void eachOf(Side side, const Fn& fn) const {
            for (std::uint32_t g = first(side); g < first(side) + count; ++g)
                fn(g);
        }

        // How many of each side's frames the slice has where has(frame).
        template <class Has>
        std::array<std::size_t, 2> framesWhere(const Has& has) const {
            std::array<std::size_t, 2> n{};
            for (const Side side : {white, black})
                eachOf(side, [&](std::uint32_t g) { n[side] += has(g) ? 1 : 0; });
            return n;
        }

        // For each side, whether a loss step tests all its undecided frames
        // in place of the pushes from step n's finds of the other side.
        std::array<bool, 2> pulledSides(int n, const std::array<std::size_t, 2>& undecided) {
            std::array<std::size_t, 2> pushing{};
            eachListed(n, [&](std::uint32_t f, Word) { ++pushing[gen.sideOf(f)]; });
            return {pushing[black] * pullShare >= undecided[white], pushing[white] * pullShare >= undecided[black]};
        }

        // fn(frame, places) for each frame on the list of ply n, in frame
        // order: the finds of a step, from which the next pushes.
        template <class Fn>
        void eachListed(int n, const Fn& fn) {
            constexpr std::size_t stopEvery = 1024;
            const std::size_t begin = lists.found.stepBegin(n), end = lists.found.stepEnd(n);
            for (std::size_t i = begin; i < end; ++i) {
                if ((i - begin) % stopEvery == stopEvery - 1)
                    gen.checkStop();
                const FramePlaces& at = lists.found[i];
                fn(at.frame, at.places);
            }
        }
    };

    // What a slice's DTZ needs of its depths to mate beyond the words.
    struct Depths {
        StepLog checkmates;      // the finds of step 0 alone
        bool exitsDraw = false;  // every exit reaches a draw
    };

    Depths solveDepths(std::uint32_t slice) {
        checkStop();
        SliceRun run(*this, slice);
        const std::size_t frames = 2 * std::size_t{run.count};
        run.each(frames, [&](std::size_t i) {
            const std::uint32_t g = run.frame(i);
            legal_[g] = unsolvedTwin(g) ? 0 : legalWord(positionOf(e_, frameAt(g)));
        });
        checkStop();
        run.each(frames, [&](std::size_t i) { setUp(run.frame(i), run); });
        // Exits filed at no ply: every capture, promotion and pawn move out
        // of the slice reaches a draw.
        const bool exitsDraw = lastFiled(run.lists.wins) == 0 && lastFiled(run.lists.unblocks) == 0;
        depthsToMate(run);
        checkStop();
        writeDepths(run);
        // Without pawns the DTZ follows at once, and takes the memory; a
        // pawn ending's slices would all hold theirs until then.
        run.lists.found.keepFirst(!pawns());
        return {std::move(run.lists.found), exitsDraw};
    }

    void solveZeroings(std::uint32_t slice, Depths& depths) {
        checkStop();
        SliceRun run(*this, slice);
        run.lists.found = std::move(depths.checkmates);
        if (!depths.exitsDraw)
            depthsToZeroing(run);
        checkStop();
        writeZeroings(run, depths.exitsDraw);
    }

    // The output of the slice, from what the steps found: the output lies
    // far beyond the caches, and its lines written during the steps would
    // push out the words the steps work on, so the finds wait in lists, each
    // in frame order, and are written once the steps are done, a run of
    // frames at a time; without pawns, the unsolved twins are copied from
    // the solved.
    struct Cursor {
        std::size_t at;  // in the run's log
        std::size_t end;
        std::uint8_t value;
    };

    // For each step of log from step from on, its places in frames from
    // first on, with the step's number plus offset.
    static std::vector<Cursor> cursors(const StepLog& log, int from, int offset, std::uint32_t first) {
        std::vector<Cursor> c;
        for (int n = from; n < log.steps(); ++n) {
            const std::size_t at = log.firstFrom(n, first);
            const std::size_t end = log.stepEnd(n);
            if (at != end)
                c.push_back({at, end, static_cast<std::uint8_t>(n + offset)});
        }
        return c;
    }

    // Writes the places of cursors' steps in frames from from to before end
    // into slot.
    void writeListed(const StepLog& log, std::vector<Cursor>& c, std::uint32_t from, std::uint32_t end,
                     int slot) const {
        if (slot == 0) {
            // The depths to mate are the first bytes written into these
            // frames, and writePlaces reads them before it writes: each page
            // of the frames' bytes first takes the zero that its first byte
            // of them holds, so that the first access to a page of the tables
            // is a write. A read first would have the kernel map its page of
            // zeros, replaced by a page of the tables' own at the first
            // write: two faults for one, and with many threads faulting at
            // once far slower (measured: King and Pawn versus King and Pawn
            // on every core 0.8 s against 0.26 s).
            constexpr std::uintptr_t page = 4096;  // the smallest
            std::uint8_t* const last = slots(end, 0);
            for (std::uint8_t* at = slots(from, 0); at < last;
                 at += page - reinterpret_cast<std::uintptr_t>(at) % page)
                *at = 0;
        }
        for (Cursor& k : c)
            for (; k.at != k.end && log[k.at].frame < end; ++k.at)
                writePlaces(slots(log[k.at].frame, 0), slot, log[k.at].places, k.value);
    }

    // value into slot of each place of a frame's two bytes a place. The
    // depths to mate go a rank of places at a time where SSE2 has it, with
    // no branch on which, rewriting the DTZ bytes beside them as they are:
    // nothing reads those before the ending is whole. Each place's depth is
    // written once, over the zero it holds. The DTZ bytes go one by one, for
    // other endings may be reading the depths to mate beside them (see
    // tablesOf).
    static void writePlaces(std::uint8_t* frame, int slot, Word places, std::uint8_t value) {
#if defined(__SSE2__)
        if (slot == 0) {
            // A place's two bytes are a lane of 16 bits; the low byte of
            // each lane whose place is set takes value.
            const __m128i values = _mm_set1_epi8(static_cast<char>(value));
            for (int rank = 0; rank < rankCount; ++rank) {
                auto* at = reinterpret_cast<__m128i*>(frame + 2 * fileCount * rank);
                _mm_storeu_si128(at, _mm_or_si128(_mm_loadu_si128(at), _mm_and_si128(lowLanes(places, rank), values)));
            }
            return;
        }
#endif
        for (Word b = places; b != 0; b &= b - 1)
            frame[2 * lowestSquare(b) + slot] = value;
    }

    // fn(side, from, to) for runs of the slice's frames of either side, in
    // order; after each, the unsolved twins' slot copied from the solved.
    template <class Fn>
    void eachRun(const SliceRun& run, int slot, const Fn& fn) const {
        constexpr std::uint32_t runFrames = 256;  // 32 KB of output
        for (const Side side : {white, black}) {
            const std::uint32_t begin = run.first(side), end = begin + run.count;
            for (std::uint32_t from = begin; from < end; from += runFrames) {
                checkStop();
                const std::uint32_t to = std::min(end, from + runFrames);
                fn(side, from, to);
                if (pawns())
                    continue;
                for (std::uint32_t g = from; g < to; ++g) {
                    if (!unsolvedTwin(g))
                        continue;
                    const std::uint8_t* twin = slots(twinOf(g), 0) + slot;
                    std::uint8_t* s = slots(g, 0) + slot;
                    for (Square bk = 0; bk < squareCount; ++bk)
                        s[2 * bk] = twin[2 * transposed(bk)];
                }
            }
        }
    }

    // The depth to mate of each place found, the ply it was found at plus
    // one (checkmates: found at ply 0).
    void writeDepths(SliceRun& run) {
        std::vector<Cursor> depths;
        eachRun(run, 0, [&](Side side, std::uint32_t from, std::uint32_t to) {
            if (from == run.first(side))
                depths = cursors(run.lists.found, 0, 1, from);
            writeListed(run.lists.found, depths, from, to, 0);
        });
    }

    // Stalemates, in the second slot (the rest of a draw's bytes stay zero),
    // and the DTZ of each place found by it; or, zeroingAtMate (every
    // zeroing move reaching a draw), a won or lost position never zeroes the
    // count but by mate: the winner's zeroing moves give the win away, and a
    // lost position has none (it would draw). Its DTZ is its depth to mate.
    void writeZeroings(SliceRun& run, bool zeroingAtMate) {
        const Word* const decided = blocked_;
        std::vector<Cursor> zeroings;
        eachRun(run, 1, [&](Side side, std::uint32_t from, std::uint32_t to) {
            if (from == run.first(side))
                zeroings = cursors(run.lists.found, 1, 0, from);
            for (std::uint32_t g = from; g < to; ++g) {
                std::uint8_t* s = slots(g, 0);
                for (Word b = stale_[g]; b != 0; b &= b - 1)
                    s[2 * lowestSquare(b) + 1] = stalemateByte;
                if (zeroingAtMate)
                    for (Word b = decided[g]; b != 0; b &= b - 1) {
                        const auto at = static_cast<std::size_t>(2 * lowestSquare(b));
                        s[at + 1] = static_cast<std::uint8_t>(s[at] - 1);
                    }
            }
            writeListed(run.lists.found, zeroings, from, to, 1);
        });
    }

    void setUp(std::uint32_t g, SliceRun& run) {
        const Word legal = legal_[g];
        won_[g] = lost_[g] = stale_[g] = blocked_[g] = cand_[g] = candLoss_[g] = hasQuiet_[g] = zeroWin_[g] = open_[g] =
            0;
        if (legal == 0)
            return;
        const Placement p = frameAt(g);
        const Word quiet = reachedOf(g, p, [&](std::uint32_t f) { return legal_[f]; }, legal, nullptr);
        // What the exits give, two slots a place (see note).
        std::array<std::uint8_t, 2 * squareCount> notes{};
        const Word exitsHere = exits(notes.data(), p, legal);
        hasQuiet_[g] = quiet;
        const Word none = legal & ~quiet & ~exitsHere;
        const Word check = checkWord(positionOf(e_, p));
        lost_[g] = none & check;  // the checkmates
        stale_[g] = none & ~check;
        open_[g] = legal & ~none;
        // File the places by the plies at which their exits count, all the
        // places of one ply at once (only places with exits have notes).
        const Word zeroWin = notesWhere<0, true>(notes.data(), 0);
        const Word blocked = notesWhere<1, true>(notes.data(), 0);
        for (Word left = zeroWin; left != 0;) {
            const std::uint8_t ply = notes[2 * static_cast<std::size_t>(lowestSquare(left))];
            const Word at = notesWhere<0, false>(notes.data(), ply);
            run.lists.wins[ply].push_back({g, at});
            left &= ~at;
        }
        for (Word left = blocked & ~notesWhere<1, false>(notes.data(), escapeByte); left != 0;) {
            const std::uint8_t ply = notes[2 * static_cast<std::size_t>(lowestSquare(left)) + 1];
            const Word at = notesWhere<1, false>(notes.data(), ply);
            run.lists.unblocks[ply].push_back({g, at});
            left &= ~at;
        }
        blocked_[g] = blocked;
        zeroWin_[g] = zeroWin;
    }

    // The list of ply n, taken out (its memory with it).
    static PlacesList takePly(PlyLists& lists, int n) {
        PlacesList list;
        list.swap(lists[static_cast<std::size_t>(n)]);
        return list;
    }

    static int lastFiled(const PlyLists& lists) {
        int last = 0;
        for (int n = 0; n < plyLists; ++n)
            if (!lists[static_cast<std::size_t>(n)].empty())
                last = n;
        return last;
    }

    void depthsToMate(SliceRun& run) {
        Lists& lists = run.lists;
        // The checkmates, found at ply 0: the only losses set up.
        lists.found.startStep(0);
        for (const Side side : {white, black})
            run.eachOf(side, [&](std::uint32_t g) {
                if (lost_[g] != 0)
                    lists.found.add(g, lost_[g]);
            });
        const int last = std::max(lastFiled(lists.wins), lastFiled(lists.unblocks));
        // Each side's frames with places of no result yet.
        std::array<std::size_t, 2> undecided = run.framesWhere([&](std::uint32_t g) { return open_[g] != 0; });
        // A push counts only into places of no result yet, a move tried
        // only into places not won.
        FrameSet& open = sets_[0];
        FrameSet& notWon = sets_[1];
        for (const Side side : {white, black}) {
            fillSet(open, run.first(side), run.count, [&](std::uint32_t g) { return open_[g] != 0; });
            fillSet(notWon, run.first(side), run.count, [&](std::uint32_t g) { return legal_[g] != 0; });
        }
        for (int n = 1; n <= lastPly; ++n) {
            checkStop();
            const bool winning = (n & 1) != 0;
            const std::array<bool, 2> pulled = winning ? std::array<bool, 2>{} : run.pulledSides(n - 1, undecided);
            // The sides with candidates: those pulled, pushed into or filed.
            std::array<bool, 2> any = pulled;
            const auto all = [](std::uint32_t, Word places) { return places; };
            const std::uint32_t byPlanes = pulled[white] ? 0 : run.pushManPlanes(n - 1, all, cand_, open_);
            run.eachListed(n - 1, [&](std::uint32_t f, Word places) {
                if (!pulled[sideOf(f) ^ 1]) {
                    push(f, places, cand_, open, run.pushedByPlane(byPlanes, f));
                    any[sideOf(f) ^ 1] = true;
                }
            });
            for (const auto [g, bits] : takePly(winning ? lists.wins : lists.unblocks, n)) {
                if (!winning)
                    blocked_[g] &= ~bits;
                cand_[g] |= bits;
                any[sideOf(g)] = true;
            }
            lists.found.startStep(n);
            // Where every Black frame is tested, its man's moves go a plane
            // at once.
            const bool planes = pulled[black] && blackManByPlanes();
            run.planeFirst = SliceRun::noPlane;
            // The candidates of a side pulled are its open places (a frame
            // with none is passed over, keeping what it has: it counts
            // nowhere).
            const auto testedOf = [&](Side side) -> const Word* {
                return pulled[side] ? open_ : any[side] ? cand_ : nullptr;
            };
            const std::array<const Word*, 2> tested{testedOf(white), testedOf(black)};
            run.template eachNonEmpty<false>(tested, {}, [&](std::uint32_t g) {
                Word found = pulled[sideOf(g)] ? open_[g] : cand_[g] & open_[g];
                cand_[g] = 0;
                if (!winning && found != 0) {
                    found &= ~blocked_[g];
                    Word manReach = 0;
                    if (found != 0 && planes && sideOf(g) == black &&
                        run.blackManReach(g, legal_, tested[black], manReach))
                        found &= ~(kingAttacks(legal_[otherSide(g)]) | manReach);
                    else if (found != 0)
                        found &= ~reachedOf(g, frameAt(g), [&](std::uint32_t f) { return legal_[f]; }, found,
                                            &notWon);
                }
                if (found == 0)
                    return;
                (winning ? won_ : lost_)[g] |= found;
                open_[g] &= ~found;
                if (open_[g] == 0) {
                    --undecided[sideOf(g)];
                    clearFrame(open, g);
                }
                if (winning) {
                    legal_[g] &= ~found;
                    if (legal_[g] == 0)
                        clearFrame(notWon, g);
                }
                lists.found.add(g, found);
            });
            if (n >= last && lists.found.empty(n))
                break;
        }
        // The places won or lost, kept for the output past DTZ, which
        // takes them out of the won and lost words; and the candidates
        // cleared for DTZ: the frames that the tests pass over may keep
        // some, where no place was open.
        run.each(2 * std::size_t{run.count}, [&](std::size_t i) {
            const std::uint32_t g = run.frame(i);
            blocked_[g] = won_[g] | lost_[g];
            cand_[g] = 0;
        });
    }

    // The won and lost words keep only the places whose DTZ is not known
    // yet: each step's finds leave them at the next step's pushes, once the
    // tests of their own step have seen them as not known.
    void depthsToZeroing(SliceRun& run) {
        // The finds of DTZ d at step d, after the checkmates (DTZ 0).
        StepLog& found = run.lists.found;
        // Each side's frames with losses of no DTZ yet.
        std::array<std::size_t, 2> undecided = run.framesWhere([&](std::uint32_t g) { return lost_[g] != 0; });
        // A push or a move tried counts only into places of no DTZ yet.
        FrameSet& won = sets_[0];
        FrameSet& lost = sets_[1];
        for (const Side side : {white, black}) {
            fillSet(won, run.first(side), run.count, [&](std::uint32_t g) { return won_[g] != 0; });
            fillSet(lost, run.first(side), run.count, [&](std::uint32_t g) { return lost_[g] != 0; });
        }
        for (int d = 1; d <= lastPly; ++d) {
            checkStop();
            // At d = 1 no win has its DTZ yet: the losses whose every move
            // zeroes are the only ones (below), and none is pulled.
            const std::array<bool, 2> pulled = d == 1 ? std::array<bool, 2>{} : run.pulledSides(d - 1, undecided);
            // The sides with candidates: both at d = 1 (below), else those
            // pulled or pushed into.
            std::array<bool, 2> any = d == 1 ? std::array<bool, 2>{true, true} : pulled;
            // Won: a move into a loss of DTZ d - 1; lost: a move into a win
            // of DTZ d - 1 (every move tested below).
            const std::uint32_t byPlanes = run.pushManPlanes(
                d - 1, [&](std::uint32_t f, Word places) { return places & lost_[f]; }, cand_, won_);
            run.eachListed(d - 1, [&](std::uint32_t f, Word places) {
                any[sideOf(f) ^ 1] = true;
                push(f, places & lost_[f], cand_, won, run.pushedByPlane(byPlanes, f));
                if (!pulled[sideOf(f) ^ 1])
                    push(f, places & won_[f], candLoss_, lost);
                if (won_[f] != 0 && (won_[f] &= ~places) == 0)
                    clearFrame(won, f);
                if (lost_[f] != 0 && (lost_[f] &= ~places) == 0) {
                    --undecided[sideOf(f)];
                    clearFrame(lost, f);
                }
            });
            // At d = 1, a winning zeroing move, or a loss whose every move
            // zeroes.
            found.startStep(d);
            if (d == 1)
                for (const Side side : {white, black})
                    run.eachOf(side, [&](std::uint32_t g) {
                        cand_[g] |= won_[g] & zeroWin_[g];
                        candLoss_[g] |= lost_[g] & ~hasQuiet_[g];
                    });
            const bool planes = pulled[black] && blackManByPlanes();
            run.planeFirst = SliceRun::noPlane;
            // The loss candidates of a side pulled are its losses.
            const std::array<const Word*, 2> tested{pulled[white] ? lost_ : candLoss_,
                                                    pulled[black] ? lost_ : candLoss_};
            run.template eachNonEmpty<true>({any[white] ? cand_ : nullptr, any[black] ? cand_ : nullptr}, tested,
                                            [&](std::uint32_t g) {
                const Word wins = cand_[g] & won_[g];
                Word losses = pulled[sideOf(g)] ? lost_[g] : candLoss_[g] & lost_[g];
                cand_[g] = candLoss_[g] = 0;
                Word manReach = 0;
                if (losses != 0 && planes && sideOf(g) == black && run.blackManReach(g, won_, tested[black], manReach))
                    losses &= ~(kingAttacks(won_[otherSide(g)]) | manReach);
                else if (losses != 0)
                    losses &= ~reachedOf(g, frameAt(g), [&](std::uint32_t f) { return won_[f]; }, losses, &won);
                if ((wins | losses) != 0)
                    found.add(g, wins | losses);
            });
            if (found.empty(d))
                break;
        }
    }

    void checkStop() const {
        if (buildStopped())
            throw BuildError(BuildError::Reason::stopped, e_.name);
    }

    int id_;
    const EndingInfo& e_;
    std::uint8_t* out_;  // a position's two bytes side by side: depth to mate, then DTZ
    const std::function<void()>& depthsDone_;
    std::uint32_t sideFrames_;
    std::size_t frames_;
    Workers workers_;
    // One word a frame: the places that are positions (then: not won), with
    // no result yet, won (in DTZ: its DTZ not known yet), lost (the same; at
    // the set-up, the checkmates), stalemate, kept from losing by their
    // exits, candidates of a step (wins, and in DTZ losses), with a move that
    // takes nothing, with a winning exit.
    // The legal places lose their won ones as the wins are found (the places
    // a move may escape to), and open ones are the legal places with no
    // result yet: a test reads one word where it would read four.
    static constexpr std::size_t wordArrays = 10;
    Words words_;
    Word *legal_, *open_, *won_, *lost_, *stale_, *blocked_, *cand_, *candLoss_, *hasQuiet_, *zeroWin_;
    // The frames that moves may still count in: in the depths to mate, those
    // with places of no result yet and those with places not won; in DTZ,
    // those with places won, and lost, of no DTZ yet. An unsolved twin's
    // bit is its solved twin's.
    static constexpr std::size_t frameSets = 2;
    std::array<FrameSet, frameSets> sets_;
    std::uint32_t manStride_[maxExtraMen] = {};
    std::uint32_t kingStride_ = 0;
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

namespace {

// One call for each kind of run, so that only one generator is on the stack.
template <int Men, bool Pawns>
[[gnu::noinline]] void runGenerator(int e, std::uint8_t* out, unsigned threads,
                                    const std::function<void()>& depthsDone) {
    Generator<Men, Pawns>(e, out, threads, depthsDone).run();
}

}  // namespace

void buildEndingTables(int e, std::uint8_t* out, unsigned threads, const std::function<void()>& depthsDone) {
    const EndingInfo& info = endingInfo(e);
    static_assert(maxExtraMen == 2);
    if (info.material.count < maxExtraMen)
        runGenerator<anyMen, false>(e, out, threads, depthsDone);
    else if (info.pawns)
        runGenerator<maxExtraMen, true>(e, out, threads, depthsDone);
    else
        runGenerator<maxExtraMen, false>(e, out, threads, depthsDone);
}

}  // namespace kpk::dtm
