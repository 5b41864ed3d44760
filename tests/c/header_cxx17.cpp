// The public headers compile as strict C++17 (this file is only compiled).

#include "bitbase/kpk.h"
#include "kpk_c.h"

int probeEveryWay(const std::uint8_t* table, int side, int colour, int strongKing, int pawn,
                  int weakKing) {
    return kpkProbe(side & 1, strongKing & 63, 8 + (pawn & 31), weakKing & 63) +
           kpkProbeBoard(side, colour, strongKing, pawn, weakKing) +
           kpk_probe_board(side, colour, strongKing, pawn, weakKing) +
           kpk_probe_bytes(table, side, colour, strongKing, pawn, weakKing);
}
