#include "engine/engine.h"

#include <algorithm>
#include <array>
#include <bit>

#include "engine/input.h"
#include "engine/supply.h"

namespace kpk {

namespace {

// The value for the mover of a move to a position of value after.
Value valueBefore(const Position& p, const Move& m, const Value& after) {
    if (after.result == 0)
        return Value{};
    return Value{-after.result, after.dtm + 1, isZeroing(p, m) ? 1 : after.dtz + 1};
}

// The best of the values a position's moves lead to, for the mover: the
// result, then the quickest mate and DTZ for a win, the longest for a loss.
void keepBest(Value& best, const Value& v, bool first) {
    if (first || v.result > best.result) {
        best = v;
    } else if (v.result == best.result && v.result > 0) {
        best.dtm = std::min(best.dtm, v.dtm);
        best.dtz = std::min(best.dtz, v.dtz);
    } else if (v.result == best.result && v.result < 0) {
        best.dtm = std::max(best.dtm, v.dtm);
        best.dtz = std::max(best.dtz, v.dtz);
    }
}

// b without its lowest count squares.
constexpr Bitboard withoutLowest(Bitboard b, int count) {
    for (int i = 0; i < count; ++i)
        b &= b - 1;
    return b;
}

constexpr bool single(Bitboard b) { return b != 0 && withoutLowest(b, 1) == 0; }

// The squares a man attacks on an empty board, by its code (dtm::manCode): a
// pawn diagonally forward for its colour; none for code 0, no man.
inline constexpr auto attacksByCode = [] {
    std::array<std::array<Bitboard, squareCount>, dtm::manCodes> t{};
    for (const Side owner : {white, black})
        for (const Piece piece : {Piece::pawn, Piece::knight, Piece::bishop, Piece::rook, Piece::queen})
            for (Square s = 0; s < squareCount; ++s)
                t[static_cast<std::size_t>(dtm::manCode(piece, owner))][static_cast<std::size_t>(s)] =
                    piece != Piece::pawn ? openReach[static_cast<std::size_t>(piece)][static_cast<std::size_t>(s)]
                    : owner == white     ? pawnAttacks(s)
                                         : blackPawnAttacks(s);
    return t;
}();

// The place of b where b is a plain position (no en passant square, no
// castling rights, a clock of zero or more) that passes every check of
// positionOf and decode; false for anything else, which they answer. A
// search's probes are nearly all plain. This road finds their places with
// no branch that the boards could mislead (under cachegrind, positionOf and
// storedOf cost a misprediction a probe over random positions, this road
// one in ten) and fewer instructions: the men's codes come from the boards,
// no Position is written to be read back, and one test decides.
[[gnu::always_inline]] inline bool quickPlace(const Bitboards& b, dtm::Located& at) {
    const Bitboard men = b.whiteMen | b.blackMen;
    // A square in two kinds, or in both colours.
    Bitboard seen = b.kings, overlaps = b.whiteMen & b.blackMen;
    for (const Bitboard kind : {b.pawns, b.knights, b.bishops, b.rooks, b.queens}) {
        overlaps |= seen & kind;
        seen |= kind;
    }
    const Bitboard whiteKing = b.kings & b.whiteMen, blackKing = b.kings & b.blackMen;
    const Bitboard others = men & ~b.kings, rest = withoutLowest(others, 1);
    constexpr Square lastSquare = squareCount - 1;
    // A king's square, or a1 where it has none (then its board is not that
    // square's alone, a fault below, as is a second king).
    const Square whiteSquare = std::countr_zero(whiteKing) & lastSquare;
    const Square blackSquare = std::countr_zero(blackKing) & lastSquare;
    // The men beside the kings, the lower square first; the last square
    // stands for none (where it holds the one man, it is found twice, and
    // the second's code is masked off).
    const Square first = std::countr_zero(others | bit(lastSquare));
    const Square second = std::countr_zero(rest | bit(lastSquare));
    // A man's code from boards of its bits: the piece's number (pawn 1,
    // knight 2, bishop 3, rook 4, queen 5) bit by bit, then the owner's.
    static_assert(static_cast<int>(Piece::pawn) == 1 && static_cast<int>(Piece::knight) == 2 &&
                  static_cast<int>(Piece::bishop) == 3 && static_cast<int>(Piece::rook) == 4 &&
                  static_cast<int>(Piece::queen) == 5 && dtm::manCode(Piece::none, black) == 8);
    const Bitboard codeBits[] = {b.pawns | b.bishops | b.queens, b.knights | b.bishops, b.rooks | b.queens,
                                 b.blackMen};
    const auto code = [&codeBits](Square s, Bitboard present) {
        int c = 0;
        for (int i = 0; i < 4; ++i)
            c |= static_cast<int>((codeBits[i] >> s) & 1) << i;
        return c & -static_cast<int>(present != 0);
    };
    const dtm::CodedMen coded{{code(first, others), code(second, rest)}, {first, second}};

    // Whether a man of the mover attacks the other king.
    const int mover = b.sideToMove & 1;
    const Square target = whiteSquare ^ ((whiteSquare ^ blackSquare) & (mover - 1));
    const auto checks = [&](int i) {
        const Square s = coded.square[i];
        const int c = coded.code[i];
        return static_cast<int>((attacksByCode[static_cast<std::size_t>(c)][static_cast<std::size_t>(s)] >> target) &
                                1) &
               ~((c >> 3) ^ mover) & static_cast<int>((betweenSquares(s, target) & men) == 0);
    };
    // What is not plain, then each fault of the boards, as bits.
    const int unplain = static_cast<int>(b.enPassant != noSquare) | static_cast<int>(b.castling != noCastling) |
                        static_cast<int>(b.halfmoveClock < 0) | (b.sideToMove & ~1) | checks(0) | checks(1);
    const Bitboard faults = overlaps | (seen ^ men) | (bit(whiteSquare) ^ whiteKing) | (bit(blackSquare) ^ blackKing) |
                            withoutLowest(others, maxExtraMen) | (b.pawns & backRanks) |
                            (kingReach[static_cast<std::size_t>(whiteSquare)] & blackKing) |
                            static_cast<Bitboard>(static_cast<unsigned>(unplain));
    if (faults != 0) [[unlikely]]
        return false;
    at = dtm::findPlace(mover, whiteSquare, blackSquare, coded);
    return true;
}

// The two bytes of b's place where b is plain and its ending's full tables
// are ready; null otherwise.
[[gnu::always_inline]] inline const std::uint8_t* quickLine(const Bitboards& b) {
    dtm::Located at;
    if (!quickPlace(b, at)) [[unlikely]]
        return nullptr;
    const std::uint8_t* tables = supply::fullTables(at.ending);
    return tables != nullptr ? tables + 2 * std::size_t{at.index} : nullptr;
}

// Gives p the en passant square s where a pawn can take there, and none
// where no pawn can; false where no double push passed s.
[[gnu::noinline]] bool withEnPassant(Position& p, Square s) {
    p.enPassant = s;
    if (checkPosition(p) != PositionProblem::ok)
        return false;
    Move moves[maxMoves];
    const int count = legalMoves(p, moves);
    bool capture = false;
    for (int i = 0; i < count; ++i)
        capture |= moves[i].to == p.enPassant && pieceOn(p, moves[i].from) == Piece::pawn;
    if (!capture)
        p.enPassant = noSquare;
    return true;
}

bool same(const Value& a, const Value& b) { return a.result == b.result && a.dtm == b.dtm && a.dtz == b.dtz; }

// Makes the full tables of p's ending ready for the engine face, building
// them on the calling thread where they are not.
void ensureFull(const Position& p) {
    const int e = dtm::findPlace(p).ending;
    if (!supply::fullReady(e)) [[unlikely]]
        supply::prepareFull(e, 1);
}

// The value of in, whose ending's full tables are ready.
EngineValue valueOfReady(const engine::Input& in) {
    const Value plain = probeValue(in.position);
    if (in.rights != noCastling && !same(engine::valueWithRights(in.position, in.rights), plain))
        return {ProbeStatus::castlingMatters, {}, 0};
    return {ProbeStatus::ok, plain, fiftyMoveResult(plain, in.clock)};
}

// The value of a plain position from its two bytes in full tables, with
// its clock.
EngineValue valueOfLine(const std::uint8_t* bytes, int clock) {
    const Value v = dtm::valueOfBytes(bytes[0], bytes[1]);
    return {ProbeStatus::ok, v, fiftyMoveResult(v, clock)};
}

// The value of in at its place, found in full tables that are ready: the
// lookup itself, but for an en passant square or castling rights.
EngineValue valueAt(const engine::Input& in, const std::uint8_t* tables, std::uint32_t index) {
    if (in.position.enPassant != noSquare || in.rights != noCastling) [[unlikely]]
        return valueOfReady(in);
    return valueOfLine(tables + 2 * std::size_t{index}, in.clock);
}

// b decoded into in, its ending's full tables made ready and its value
// given to value (when not null), as the root's calls begin; the status.
ProbeStatus rootValue(const Bitboards& b, engine::Input& in, EngineValue* value) {
    EngineValue v{engine::decode(b, in), {}, 0};
    if (v.status == ProbeStatus::ok) {
        ensureFull(in.position);
        v = valueOfReady(in);
    }
    if (value != nullptr)
        *value = v;
    return v.status;
}

// Every legal move of in (whose ending's tables are ready) with the value
// after it, in the order of legalMoves.
int movesWithValues(const engine::Input& in, EngineMove out[maxMoves]) {
    Move moves[maxMoves];
    const Position& p = in.position;
    const bool plain = in.rights == noCastling;
    const int n = plain ? legalMoves(p, moves) : legalMoves(p, in.rights, moves);
    const std::uint8_t* stored[maxMoves];
    if (plain)
        dtm::storedBytesAfter(p, moves, n, stored);
    for (int i = 0; i < n; ++i) {
        const Value after =
            plain ? dtm::valueAfter(p, moves[i], stored[i])
                  : engine::valueWithRights(play(p, moves[i]), castlingRightsAfter(p, in.rights, moves[i]));
        const int clock = isZeroing(p, moves[i]) ? 0 : in.clock + 1;
        out[i] = EngineMove{moves[i], {ProbeStatus::ok, after, fiftyMoveResult(after, clock)}};
    }
    return n;
}

// The positions of a batch whose places are found together.
constexpr std::size_t batchGroup = 32;

// The places of a group of a batch, its lines asked of memory.
struct Group {
    std::size_t first = 0;
    std::size_t count = 0;
    const std::uint8_t* lines[batchGroup];  // null where the answer is given already
    int clocks[batchGroup];
};

// Finds the places of boards[first..first + count) and asks memory for
// their lines; answers at once those that read none.
template <class Missing>
void findGroup(const Bitboards* boards, std::size_t first, std::size_t count, EngineValue* out, Missing& missing,
               Group& g) {
    g.first = first;
    g.count = count;
    engine::Input in;  // each field written before it is read
    for (std::size_t j = 0; j < count; ++j) {
        const Bitboards& b = boards[first + j];
        g.lines[j] = quickLine(b);
        if (g.lines[j] != nullptr) [[likely]] {
            g.clocks[j] = b.halfmoveClock;
            continue;
        }
        const ProbeStatus status = engine::decode(b, in);
        if (status != ProbeStatus::ok) {
            out[first + j] = {status, {}, 0};
            continue;
        }
        const dtm::Located at = dtm::findPlace(in.position);
        const std::uint8_t* tables = supply::fullTables(at.ending);
        if (tables == nullptr) [[unlikely]] {
            out[first + j] = missing(in, at.ending);
        } else if (in.position.enPassant != noSquare || in.rights != noCastling) [[unlikely]] {
            out[first + j] = valueOfReady(in);
        } else {
            g.lines[j] = tables + 2 * std::size_t{at.index};
            g.clocks[j] = in.clock;
        }
    }
    // Together, so that the walks of the page tables overlap too.
    for (std::size_t j = 0; j < count; ++j)
        if (g.lines[j] != nullptr)
            __builtin_prefetch(g.lines[j]);
}

void readGroup(const Group& g, EngineValue* out) {
    for (std::size_t j = 0; j < g.count; ++j)
        if (g.lines[j] != nullptr)
            out[g.first + j] = valueOfLine(g.lines[j], g.clocks[j]);
}

// Answers boards[0..count) into out, each as a probe of it alone would: a
// group's lines are asked of memory, then the next group's places found
// while they come, then the group read. missing answers a position whose
// ending's full tables are not ready.
template <class Missing>
void probeBatch(const Bitboards* boards, std::size_t count, EngineValue* out, Missing missing) {
    Group groups[2];
    int now = 0;
    findGroup(boards, 0, std::min(batchGroup, count), out, missing, groups[now]);
    for (std::size_t next = batchGroup; groups[now].count > 0; next += batchGroup) {
        const std::size_t n = next < count ? std::min(batchGroup, count - next) : 0;
        findGroup(boards, next, n, out, missing, groups[now ^ 1]);
        readGroup(groups[now], out);
        now ^= 1;
    }
}

}  // namespace

namespace engine {

Value valueWithRights(const Position& p, CastlingRights rights) {
    if (rights == noCastling)
        return probeValue(p);
    Move moves[maxMoves];
    const int n = legalMoves(p, rights, moves);
    if (n == 0)
        return inCheck(p) ? Value{-1, 0, 0} : Value{};
    Value best{};
    for (int i = 0; i < n; ++i) {
        const Value after = valueWithRights(play(p, moves[i]), castlingRightsAfter(p, rights, moves[i]));
        keepBest(best, valueBefore(p, moves[i], after), i == 0);
    }
    return best;
}

ProbeStatus decode(const Bitboards& b, Input& out) {
    const ProbeStatus status = positionOf(b, out.position);
    const Position& p = out.position;
    if (status != ProbeStatus::ok)
        return status;
    if (b.halfmoveClock < 0)
        return ProbeStatus::notAPosition;
    if (b.castling != noCastling) [[unlikely]] {
        if (!castlingRightsPossible(p, b.castling))
            return ProbeStatus::notAPosition;
        if (!castlingRightsSearchable(p, b.castling))
            return ProbeStatus::castlingMatters;
    }
    out.rights = b.castling;
    out.clock = b.halfmoveClock;
    return ProbeStatus::ok;
}

}  // namespace engine

ProbeStatus positionOf(const Bitboards& b, Position& out) {
    const Bitboard men = b.whiteMen | b.blackMen;
    // Every man in one colour and one kind.
    const Bitboard minors = b.pawns | b.knights | b.bishops;
    const Bitboard overlaps = (b.whiteMen & b.blackMen) | (b.kings & (minors | b.rooks | b.queens)) |
                              (b.pawns & (b.knights | b.bishops | b.rooks | b.queens)) |
                              (b.knights & (b.bishops | b.rooks | b.queens)) |
                              (b.bishops & (b.rooks | b.queens)) | (b.rooks & b.queens);
    if (overlaps != 0 || (minors | b.rooks | b.queens | b.kings) != men)
        return ProbeStatus::notAPosition;
    if (withoutLowest(men, maxMen) != 0)
        return ProbeStatus::notCovered;
    const Bitboard whiteKing = b.kings & b.whiteMen, blackKing = b.kings & b.blackMen;
    if (!single(whiteKing) || !single(blackKing) || (b.sideToMove & ~1) != 0 ||
        (b.enPassant != noSquare && !isSquare(b.enPassant)) || (b.pawns & backRanks) != 0)
        return ProbeStatus::notAPosition;

    // The men beside the kings, at most two, found without a branch on
    // their number, kinds or colours: the probes of a search, of every
    // ending alike, could not predict one.
    const Side mover = b.sideToMove;
    const Square whiteSquare = std::countr_zero(whiteKing), blackSquare = std::countr_zero(blackKing);
    const Bitboard others = men & ~b.kings;
    const Square target = mover == white ? blackSquare : whiteSquare;
    const Bitboard own = mover == white ? b.whiteMen : b.blackMen;
    // The mover's pawns and knights that reach the target (a white pawn
    // attacks it from where a black pawn on it would), and the line pieces
    // that could.
    const Bitboard pawnsFrom = mover == white ? blackPawnAttacks(target) : pawnAttacks(target);
    const Bitboard reach = own & ((b.pawns & pawnsFrom) | (b.knights & knightReach[static_cast<std::size_t>(target)]));
    const Bitboard diagonal = own & (b.bishops | b.queens), straight = own & (b.rooks | b.queens);
    // The man on s, or none where s is not one of others, and whether it
    // gives check.
    struct Found {
        Man man;
        int check;
    };
    const auto manOn = [&](Square s) {
        const Bitboard at = bit(s) & others;
        const auto has = [at](Bitboard board) { return static_cast<int>((board & at) != 0); };
        const auto piece = static_cast<Piece>(has(b.pawns) * static_cast<int>(Piece::pawn) +
                                              has(b.knights) * static_cast<int>(Piece::knight) +
                                              has(b.bishops) * static_cast<int>(Piece::bishop) +
                                              has(b.rooks) * static_cast<int>(Piece::rook) +
                                              has(b.queens) * static_cast<int>(Piece::queen));
        const Line line = lineOf(s, target);
        const int slides = (has(diagonal) & static_cast<int>(line == Line::bishop)) |
                           (has(straight) & static_cast<int>(line == Line::rook));
        return Found{Man{piece, has(b.blackMen), s & -has(others)},
                     has(reach) | (slides & static_cast<int>((betweenSquares(s, target) & men) == 0))};
    };
    // The lowest square of others, then the next; 63 stands for none.
    const Found first = manOn(std::countr_zero(others | bit(squareCount - 1)));
    const Found second = manOn(std::countr_zero(withoutLowest(others, 1) | bit(squareCount - 1)));
    if (areAdjacent(whiteSquare, blackSquare) || (first.check | second.check) != 0)
        return ProbeStatus::notAPosition;
    // In the order of the kinds, then of the squares.
    const bool swap = second.man.piece != Piece::none && second.man.piece < first.man.piece;
    const auto fill = [&](Position& p) {
        p.sideToMove = mover;
        p.whiteKing = whiteSquare;
        p.blackKing = blackSquare;
        // At most two, as the kings are two of at most four.
        p.menCount = static_cast<int>(others != 0) + static_cast<int>(withoutLowest(others, 1) != 0);
        p.men[0] = swap ? second.man : first.man;
        p.men[1] = swap ? first.man : second.man;
        p.enPassant = noSquare;
    };
    if (b.enPassant != noSquare) [[unlikely]] {
        Position p;
        fill(p);
        if (!withEnPassant(p, b.enPassant))
            return ProbeStatus::notAPosition;
        out = p;
        return ProbeStatus::ok;
    }
    // Written in place: a copy would read back what was just written in
    // other widths, which the processor cannot forward.
    fill(out);
    return ProbeStatus::ok;
}

EngineValue probeBitboards(const Bitboards& b) {
    if (const std::uint8_t* line = quickLine(b)) [[likely]]
        return valueOfLine(line, b.halfmoveClock);
    engine::Input in;
    const ProbeStatus status = engine::decode(b, in);
    if (status != ProbeStatus::ok)
        return {status, {}, 0};
    // The place found once, for the tables' readiness and the lookup.
    const dtm::Located at = dtm::findPlace(in.position);
    const std::uint8_t* tables = supply::fullTables(at.ending);
    if (tables == nullptr) [[unlikely]] {
        supply::prepareFull(at.ending, 1);
        return valueOfReady(in);
    }
    return valueAt(in, tables, at.index);
}

EngineValue probeNow(const Bitboards& b) {
    if (const std::uint8_t* line = quickLine(b)) [[likely]]
        return valueOfLine(line, b.halfmoveClock);
    engine::Input in;
    const ProbeStatus status = engine::decode(b, in);
    if (status != ProbeStatus::ok)
        return {status, {}, 0};
    const dtm::Located at = dtm::findPlace(in.position);
    const std::uint8_t* tables = supply::fullTables(at.ending);
    if (tables == nullptr)
        return {ProbeStatus::notBuilt, {}, 0};
    return valueAt(in, tables, at.index);
}

void probeMany(const Bitboards* boards, std::size_t count, EngineValue* out) {
    probeBatch(boards, count, out, [](const engine::Input& in, int ending) {
        supply::prepareFull(ending, 1);
        return valueOfReady(in);
    });
}

void probeManyNow(const Bitboards* boards, std::size_t count, EngineValue* out) {
    probeBatch(boards, count, out, [](const engine::Input&, int) { return EngineValue{ProbeStatus::notBuilt, {}, 0}; });
}

bool bestMove(const Bitboards& b, Move& out, EngineValue* value) {
    engine::Input in;
    if (rootValue(b, in, value) != ProbeStatus::ok)
        return false;
    EngineMove moves[maxMoves];
    const int count = movesWithValues(in, moves);
    int best = -1;
    Value bestValue;
    int bestZ = 0;
    for (int i = 0; i < count; ++i) {
        const Value after = moves[i].after.value;
        const int result = -after.result;
        const int z = isZeroing(in.position, moves[i].move) ? 1 : after.dtz + 1;
        const int bestResult = -bestValue.result;
        bool better = best < 0 || result > bestResult;
        if (!better && result == bestResult && result > 0)
            better = z < bestZ || (z == bestZ && after.dtm < bestValue.dtm);
        if (!better && result == bestResult && result < 0)
            better = z > bestZ || (z == bestZ && after.dtm > bestValue.dtm);
        if (better) {
            best = i;
            bestValue = after;
            bestZ = z;
        }
    }
    if (best < 0)
        return false;
    out = moves[best].move;
    return true;
}

int rankedMoves(const Bitboards& b, EngineMove out[maxMoves], EngineValue* value) {
    engine::Input in;
    if (rootValue(b, in, value) != ProbeStatus::ok)
        return 0;
    EngineMove moves[maxMoves];
    const int n = movesWithValues(in, moves);
    for (int i = 0; i < n; ++i) {
        // Insertion keeps moves of equal value in the order of legalMoves.
        int j = i;
        for (; j > 0 && betterMove(moves[i].after.value, out[j - 1].after.value); --j)
            out[j] = out[j - 1];
        out[j] = moves[i];
    }
    return n;
}

}  // namespace kpk
