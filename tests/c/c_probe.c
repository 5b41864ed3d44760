/* A C program's use of the bitbase: kpk_c.h, with the table compiled in
   from kpk_table.c, with the bytes of kpk.dat as the program loaded them, or
   through the library. */

#include <stdint.h>

#include "kpk_c.h"

#define FLASH_ROM
#include "kpk_table.c"

int cProbeLibrary(int sideToMove, int pawnColour, int strongKing, int pawn, int weakKing) {
    return kpk_probe_board(sideToMove, pawnColour, strongKing, pawn, weakKing);
}

int cProbeArray(int sideToMove, int pawnColour, int strongKing, int pawn, int weakKing) {
    return kpk_probe_bytes(kpk_dat, sideToMove, pawnColour, strongKing, pawn, weakKing);
}

int cProbeLoaded(const uint8_t* bytes, int sideToMove, int pawnColour, int strongKing, int pawn,
                 int weakKing) {
    return kpk_probe_bytes(bytes, sideToMove, pawnColour, strongKing, pawn, weakKing);
}

/* The constants as a C program sees them. */
const int cNotAPosition = KPK_NOT_A_POSITION;
const int cTableBytes = KPK_TABLE_BYTES;
const int cWhite = KPK_WHITE;
const int cBlack = KPK_BLACK;
