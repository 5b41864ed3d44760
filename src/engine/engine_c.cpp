// The C face of the engine probe: kpk_probe_position and kpk_best_move for
// programs that include kpk_c.h.

#include "engine/engine.h"
#include "kpk_c.h"

static_assert(KPK_PROBE_OK == static_cast<int>(kpk::ProbeStatus::ok));
static_assert(KPK_PROBE_NOT_COVERED == static_cast<int>(kpk::ProbeStatus::notCovered));
static_assert(KPK_PROBE_NOT_A_POSITION == static_cast<int>(kpk::ProbeStatus::notAPosition));
static_assert(KPK_NO_SQUARE == kpk::noSquare);

namespace {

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
    return b;
}

kpk_value toC(const kpk::EngineValue& v) {
    return kpk_value{static_cast<int>(v.status), v.value.result, v.value.dtm, v.value.dtz};
}

}  // namespace

extern "C" kpk_value kpk_probe_position(const kpk_position* p) {
    if (p == nullptr)
        return kpk_value{KPK_PROBE_NOT_A_POSITION, 0, 0, 0};
    return toC(kpk::probeBitboards(toBitboards(p)));
}

extern "C" int kpk_best_move(const kpk_position* p, kpk_move* move, kpk_value* value) {
    kpk::EngineValue v;
    kpk::Move m;
    const bool found = p != nullptr && kpk::bestMove(toBitboards(p), m, &v);
    if (value != nullptr)
        *value = p != nullptr ? toC(v) : kpk_value{KPK_PROBE_NOT_A_POSITION, 0, 0, 0};
    if (!found)
        return 0;
    if (move != nullptr)
        *move = kpk_move{m.from, m.to, static_cast<int>(m.promotion)};
    return 1;
}

extern "C" void kpk_build_tables(unsigned threads) { kpk::generateDepthTables(threads); }
