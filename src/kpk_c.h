/* The King and Pawn versus King bitbase for C programs (C99 or later, also
   valid C++).

   Two ways to probe, with the same arguments and answers:
   - kpk_probe_board: the library's probe (link libkpk and the C++ runtime).
     The first call generates the tables.
   - kpk_probe_bytes: reads the 24,576 bytes of kpk.dat, loaded into memory,
     or the array kpk_dat of the generated kpk_table.c. Needs nothing else.

   Arguments, as the position stands on the board:
     side_to_move: KPK_WHITE or KPK_BLACK.
     pawn_colour:  the colour of the pawn and of its king, KPK_WHITE or
                   KPK_BLACK.
     strong_king:  the square of the pawn's king; weak_king: the lone king.
     pawn:         the pawn's square.
   Squares are 0 (a1) to 63 (h8), rank * 8 + file.

   Answer: 1 when the side to move wins, -1 when it loses, 0 for a draw, and
   KPK_NOT_A_POSITION when the arguments are not a legal position: a colour
   other than 0 or 1, a square off the board, two pieces on one square, kings
   on neighbouring squares, a pawn on the first or eighth rank, or the lone
   king in check by the pawn with the pawn's side to move. Any int values are
   accepted, and the table is never read outside its bytes. */

#ifndef KPK_C_H
#define KPK_C_H

#include <stdint.h>

#define KPK_WHITE 0
#define KPK_BLACK 1
#define KPK_NOT_A_POSITION (-2)
#define KPK_TABLE_BYTES 24576

#ifdef __cplusplus
extern "C" {
#endif

int kpk_probe_board(int side_to_move, int pawn_colour, int strong_king, int pawn, int weak_king);

#ifdef __cplusplus
}
#endif

/* The byte layout: 3,072 entries of eight bytes, white to move first, then
   black to move, each for one placement of the white king and a white pawn on
   the files a to d:
     entry = side * 1536 + (pawn rank - 1) * 256 + pawn file * 64 + white king
   Byte 7 - r of an entry holds the black king's squares on rank r, the a-file
   in bit 0; a set bit means white wins. A black pawn's position is read as
   the white pawn's position seen from the other side (every square XOR 56,
   the other side to move), and a pawn on the files e to h through the mirror
   image (every square XOR 7). */
static inline int kpk_probe_bytes(const uint8_t* table, int side_to_move, int pawn_colour,
                                  int strong_king, int pawn, int weak_king) {
    const unsigned colours = (unsigned)side_to_move | (unsigned)pawn_colour;
    const unsigned squares = (unsigned)strong_king | (unsigned)pawn | (unsigned)weak_king;
    const int flip = (pawn_colour & 1) * 56;
    const int side = (side_to_move ^ pawn_colour) & 1; /* 0: the pawn's side to move */
    const int pawn_square = (pawn & 63) ^ flip;
    const int mirror = ((pawn_square >> 2) & 1) * 7;   /* 7 for a pawn on e to h */
    const int wk = ((strong_king & 63) ^ flip) ^ mirror;
    const int p = pawn_square ^ mirror;
    const int bk = ((weak_king & 63) ^ flip) ^ mirror;
    /* Neighbouring or equal squares differ by -1, 0 or 1 in file and rank. */
    const int file_gap = (wk & 7) - (bk & 7);
    const int rank_gap = (wk >> 3) - (bk >> 3);
    const int kings_apart = ((unsigned)(file_gap + 1) > 2u) | ((unsigned)(rank_gap + 1) > 2u);
    /* The pawn checks a king one rank ahead on a neighbouring file. */
    const int pawn_gap = (bk & 7) - (p & 7);
    const int checked = ((bk >> 3) == (p >> 3) + 1) & ((pawn_gap == 1) | (pawn_gap == -1));
    const int legal = (colours <= 1u) & (squares < 64u) & ((unsigned)((p >> 3) - 1) < 6u) &
                      (p != wk) & (p != bk) & kings_apart & !(checked & (side == 0));
    /* An illegal position reads the first byte and discards it. */
    const int entry = side * 1536 + ((p >> 3) - 1) * 256 + (p & 7) * 64 + wk;
    const int at = (entry * 8 + 7 - (bk >> 3)) & -legal;
    const int won = (table[at] >> (bk & 7)) & 1;
    const int result = (won ^ -side) + side; /* -won when the lone king is to move */
    return legal ? result : KPK_NOT_A_POSITION;
}

#endif
