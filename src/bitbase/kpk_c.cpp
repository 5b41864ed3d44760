// The C face of the probe: kpk_probe_board for programs that include kpk_c.h.

#include "kpk_c.h"

#include "bitbase/kpk.h"

static_assert(KPK_NOT_A_POSITION == kpkNotAPosition);
static_assert(KPK_WHITE == kpk::white && KPK_BLACK == kpk::black);
static_assert(KPK_TABLE_BYTES == kpk::kpkTableBytes);

extern "C" int kpk_probe_board(int side_to_move, int pawn_colour, int strong_king, int pawn,
                               int weak_king) {
    return kpkProbeBoard(side_to_move, pawn_colour, strong_king, pawn, weak_king);
}
