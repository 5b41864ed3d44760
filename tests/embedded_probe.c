/* A program that compiles the table in, as a small board would: it supplies
   FLASH_ROM, includes <stdint.h> and the generated "kpk_table.c", and probes
   the bytes directly. */

#include <stdint.h>

#define FLASH_ROM
#include "kpk_table.c"

/* 1 when the side to move wins, -1 when it loses, 0 for a draw. */
int embeddedProbe(int side, int whiteKing, int pawn, int blackKing) {
    if ((pawn & 7) > 3) { /* pawn on the e- to h-files: mirror the board */
        whiteKing ^= 7;
        pawn ^= 7;
        blackKing ^= 7;
    }
    int entry = side * 1536 + ((pawn >> 3) - 1) * 256 + (pawn & 7) * 64 + whiteKing;
    /* Eight bytes an entry, eighth rank first; a-file in bit 0. */
    int won = (kpk_dat[entry * 8 + 7 - (blackKing >> 3)] >> (blackKing & 7)) & 1;
    return side == 0 ? won : -won;
}
