// The C face of the engine probe: the functions of kpk_c.h for engines.
// Nothing thrown inside gets out: a build that fails is KPK_PROBE_NOT_BUILT.

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/engine.h"
#include "kpk_c.h"

// Carries engine calls across a C boundary: each position is copied into the library's boards,
// handed to a probe or a table call, and the result turned back into plain C structs and status
// numbers. The asserts here tie the C constants to the library's enums, so statuses, squares,
// castling rights and pieces cross by a plain cast. Single probes share one guarded path, and
// batches fall back to it when a run throws. For the calls that prepare, start or check tables, a
// null position means every ending.
static_assert(KPK_PROBE_OK == static_cast<int>(kpk::ProbeStatus::ok));
static_assert(KPK_PROBE_NOT_COVERED == static_cast<int>(kpk::ProbeStatus::notCovered));
static_assert(KPK_PROBE_NOT_A_POSITION == static_cast<int>(kpk::ProbeStatus::notAPosition));
static_assert(KPK_PROBE_NOT_BUILT == static_cast<int>(kpk::ProbeStatus::notBuilt));
static_assert(KPK_PROBE_CASTLING_MATTERS == static_cast<int>(kpk::ProbeStatus::castlingMatters));
static_assert(KPK_NO_SQUARE == kpk::noSquare);
static_assert(KPK_CASTLE_WHITE_KINGSIDE == kpk::whiteKingside && KPK_CASTLE_WHITE_QUEENSIDE == kpk::whiteQueenside &&
              KPK_CASTLE_BLACK_KINGSIDE == kpk::blackKingside && KPK_CASTLE_BLACK_QUEENSIDE == kpk::blackQueenside);
static_assert(KPK_PAWN == static_cast<int>(kpk::Piece::pawn) && KPK_QUEEN == static_cast<int>(kpk::Piece::queen));
static_assert(KPK_MAX_MOVES == kpk::maxMoves);

namespace {

// Copies the fields as given and judges almost nothing: overlapping boards or missing kings are
// left for the probe to refuse. The pointer must not be null, so callers test it first.
kpk::Bitboards toBitboards(const kpk_position* p) {
    kpk::Bitboards b;
    b.whiteMen = p->white;
    b.blackMen = p->black;
    b.pawns = p->pawns;
    b.knights = p->knights;
    b.bishops = p->bishops;
    b.rooks = p->rooks;
    b.queens = p->queens;
    b.kings = p->kings;
    b.enPassant = p->en_passant;
    b.sideToMove = p->side_to_move;
    // Bits outside the four rights are no castling rights: refused as such.
    b.castling = (p->castling & ~kpk::allCastling) != 0 ? kpk::CastlingRights{0xff}
                                                        : static_cast<kpk::CastlingRights>(p->castling);
    b.halfmoveClock = p->halfmove_clock;
    return b;
}

// Result, depths and fifty-move result are all 0 here, the same numbers as a draw, so a caller has
// to read the status first.
constexpr kpk_value withStatus(int status) { return kpk_value{status, 0, 0, 0, 0}; }
constexpr kpk_value notAPosition = withStatus(KPK_PROBE_NOT_A_POSITION);
constexpr kpk_value notBuilt = withStatus(KPK_PROBE_NOT_BUILT);

kpk_value toC(const kpk::EngineValue& v) {
    return kpk_value{static_cast<int>(v.status), v.value.result, v.value.dtm, v.value.dtz, v.fiftyMoveResult};
}

kpk_move toC(const kpk::Move& m) { return kpk_move{m.from, m.to, static_cast<int>(m.promotion)}; }

// Any value other than KPK_RESULTS selects the full tables.
kpk::TableForm formOf(int form) { return form == KPK_RESULTS ? kpk::TableForm::results : kpk::TableForm::full; }

// The probe's answer, or notBuilt where a build failed.
template <class Probe>
kpk_value answer(const kpk_position* p, Probe probe) {
    // Tested before the conversion, which reads through the pointer.
    if (p == nullptr)
        return notAPosition;
    try {
        return toC(probe(toBitboards(p)));
    } catch (...) {
        // Catches everything, not only BuildError, since no exception may unwind into a C caller.
        return notBuilt;
    }
}

}  // namespace

extern "C" kpk_value kpk_probe_position(const kpk_position* p) { return answer(p, kpk::probeBitboards); }
extern "C" kpk_value kpk_probe_now(const kpk_position* p) { return answer(p, kpk::probeNow); }
extern "C" kpk_value kpk_probe_result_now(const kpk_position* p) { return answer(p, kpk::probeResultNow); }

namespace {

// The answers of many positions, converted a run at a time; a run in which
// a build fails is answered one position at a time, as the single probe
// answers each.
template <class ProbeMany, class Probe>
void answerMany(const kpk_position* p, std::size_t count, kpk_value* out, ProbeMany probeMany, Probe probe) {
    if (out == nullptr)
        return;
    if (p == nullptr) {
        // Fills all count entries, so the caller finds a status in each one even without
        // positions.
        std::fill(out, out + count, notAPosition);
        return;
    }
    // Long enough that the probe's groups seldom wait at a run's end (26 KB
    // of stack).
    constexpr std::size_t run = 256;
    kpk::Bitboards boards[run];
    kpk::EngineValue values[run];
    for (std::size_t first = 0; first < count; first += run) {
        // The last run may be short: a count of 600 is answered in runs of 256, 256 and 88.
        const std::size_t n = std::min(run, count - first);
        for (std::size_t i = 0; i < n; ++i)
            boards[i] = toBitboards(&p[first + i]);
        try {
            probeMany(boards, n, values);
            // Reached only once the whole run has been probed, so a throw leaves none of this
            // run's answers half written.
            for (std::size_t i = 0; i < n; ++i)
                out[first + i] = toC(values[i]);
        } catch (...) {
            // Only this run is repeated, and earlier runs keep their answers. A position whose
            // tables cannot be built gets KPK_PROBE_NOT_BUILT alone, while its neighbours are
            // still answered.
            for (std::size_t i = 0; i < n; ++i)
                out[first + i] = answer(&p[first + i], probe);
        }
    }
}

}  // namespace

extern "C" void kpk_probe_many(const kpk_position* p, size_t count, kpk_value* out) {
    answerMany(p, count, out, kpk::probeMany, kpk::probeBitboards);
}
extern "C" void kpk_probe_now_many(const kpk_position* p, size_t count, kpk_value* out) {
    answerMany(p, count, out, kpk::probeManyNow, kpk::probeNow);
}

extern "C" int kpk_best_move(const kpk_position* p, kpk_move* move, kpk_value* value) {
    kpk::EngineValue v;
    kpk::Move m;
    bool found = false;
    // Hides the template of the same name within this function. It starts as the reply to a null
    // position.
    kpk_value answer = notAPosition;
    if (p != nullptr) {
        try {
            found = kpk::bestMove(toBitboards(p), m, &v);
            // Converted even when no move was found: a status of ok with a return of 0 then means
            // that the side to move has no legal move.
            answer = toC(v);
        } catch (...) {
            answer = notBuilt;
        }
    }
    if (value != nullptr)
        *value = answer;
    // The caller's move is left untouched when there is none to give.
    if (!found)
        return 0;
    if (move != nullptr)
        *move = toC(m);
    return 1;
}

extern "C" int kpk_ranked_moves(const kpk_position* p, kpk_ranked_move moves[KPK_MAX_MOVES], kpk_value* value) {
    // Ranked here first because the C struct differs; the assert on KPK_MAX_MOVES guarantees that
    // the caller's array has room for as many.
    kpk::EngineMove ranked[kpk::maxMoves];
    kpk::EngineValue v;
    int n = 0;
    kpk_value answer = notAPosition;
    if (p != nullptr) {
        try {
            n = kpk::rankedMoves(toBitboards(p), ranked, &v);
            answer = toC(v);
        } catch (...) {
            // The throw came before n was assigned, so the count returned is 0.
            answer = notBuilt;
        }
    }
    if (value != nullptr)
        *value = answer;
    // Without an array the call still ranks the moves and returns their number.
    if (moves == nullptr)
        return n;
    for (int i = 0; i < n; ++i)
        moves[i] = kpk_ranked_move{toC(ranked[i].move), toC(ranked[i].after)};
    return n;
}

extern "C" void kpk_build_tables(unsigned threads) { kpk_prepare_tables(nullptr, threads, KPK_FULL); }

extern "C" int kpk_position_of_men(kpk_position* out, const kpk_man* men, int count, int side_to_move,
                                   int en_passant, int castling, int halfmove_clock) {
    // An empty list may come with a null pointer.
    if (out == nullptr || (men == nullptr && count != 0) || count < 0)
        return KPK_PROBE_NOT_A_POSITION;
    kpk_position p;
    std::memset(&p, 0, sizeof p);
    p.en_passant = en_passant;
    p.side_to_move = side_to_move;
    p.castling = castling;
    p.halfmove_clock = halfmove_clock;
    // Indexed by piece code, so the order must follow the codes from KPK_PAWN to KPK_KING; the
    // range check below keeps slot 0 from being used.
    std::uint64_t* const kinds[] = {nullptr, &p.pawns, &p.knights, &p.bishops, &p.rooks, &p.queens, &p.kings};
    for (int i = 0; i < count; ++i) {
        const kpk_man& m = men[i];
        // Must come before the shift, which is undefined for a square outside 0 to 63. The colour
        // mask lets only 0 and 1 through.
        if (m.square < 0 || m.square > 63 || m.piece < KPK_PAWN || m.piece > KPK_KING || (m.colour & ~1) != 0)
            return KPK_PROBE_NOT_A_POSITION;
        const std::uint64_t square = std::uint64_t{1} << m.square;
        // Refuses a second man on an occupied square, which would otherwise merge into one bit of
        // the boards.
        if (((p.white | p.black) & square) != 0)
            return KPK_PROBE_NOT_A_POSITION;
        (m.colour == KPK_WHITE ? p.white : p.black) |= square;
        *kinds[m.piece] |= square;
    }
    *out = p;
    // The position is filled in even when there are too many men; only KPK_PROBE_NOT_A_POSITION
    // leaves out untouched. Kings, side, clock and castling rights are not checked here, so ok
    // speaks for the list of men alone.
    return count > kpk::maxMen ? KPK_PROBE_NOT_COVERED : KPK_PROBE_OK;
}

extern "C" int kpk_prepare_tables(const kpk_position* p, unsigned threads, int form) {
    try {
        if (p == nullptr) {
            kpk::prepareAllTables(threads, formOf(form));
            return KPK_PROBE_OK;
        }
        return static_cast<int>(kpk::prepareTables(toBitboards(p), threads, formOf(form)));
    } catch (...) {
        return KPK_PROBE_NOT_BUILT;
    }
}

extern "C" int kpk_start_building(const kpk_position* p, unsigned threads, int form) {
    if (p == nullptr)
        return kpk::startBuildingAll(threads, formOf(form)) ? KPK_PROBE_OK : KPK_PROBE_NOT_BUILT;
    return static_cast<int>(kpk::startBuilding(toBitboards(p), threads, formOf(form)));
}

extern "C" int kpk_tables_ready(const kpk_position* p, int form) {
    if (p == nullptr)
        return kpk::allTablesReady(formOf(form)) ? KPK_PROBE_OK : KPK_PROBE_NOT_BUILT;
    return static_cast<int>(kpk::tablesReady(toBitboards(p), formOf(form)));
}

extern "C" void kpk_wait_for_building(void) { kpk::waitForBuilding(); }
extern "C" void kpk_stop_building(void) { kpk::stopBuilding(); }

extern "C" int kpk_use_table_folder(const char* path) { return kpk::useTableFolder(path) ? 1 : 0; }

extern "C" size_t kpk_default_table_folder(char* out, size_t size) {
    try {
        const std::string folder = kpk::defaultTableFolder();
        // The size must also hold the terminating zero: a path of 10 characters needs 11 bytes.
        // Otherwise nothing is written, not even a shortened path.
        if (folder.empty() || out == nullptr || folder.size() + 1 > size)
            return 0;
        std::memcpy(out, folder.c_str(), folder.size() + 1);
        // The length returned leaves out the terminating zero, so 0 can only mean that no path was
        // given.
        return folder.size();
    } catch (...) {
        return 0;
    }
}
