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

/* Every position of at most four men, for engines (link libkpk and the C++
   runtime): a position as engines hold it, in 64-bit boards, bit n for
   square n (a1 = 0 ... h8 = 63), without castling rights.

   kpk_probe_position answers the result for the side to move (1 win, 0 draw,
   -1 loss), the depth to mate and the depth to zeroing in plies (see the
   README), with status KPK_PROBE_OK; KPK_PROBE_NOT_COVERED for more than four
   men; KPK_PROBE_NOT_A_POSITION for overlapping boards, a missing or extra
   king, a pawn on the first or eighth rank, the side not to move in check,
   an en passant square that no double push made, a side other than KPK_WHITE
   or KPK_BLACK, or a null pointer. Any values are accepted. Thread-safe; the
   first probe of an ending builds it on the calling thread: kpk_build_tables
   builds every table at start-up, on the given number of threads (0: every
   core).

   kpk_best_move gives the move to play: one that keeps the best result, the
   quickest to its next zeroing move when winning, the slowest when losing.
   promotion is 0 or the piece: 2 knight, 3 bishop, 4 rook, 5 queen. It
   returns 0 when there is no such move (not covered, not a position, or no
   legal move); value, when not null, receives the position's value. */

#define KPK_NO_SQUARE (-1)
#define KPK_PROBE_OK 0
#define KPK_PROBE_NOT_COVERED 1
#define KPK_PROBE_NOT_A_POSITION 2

typedef struct kpk_position {
    uint64_t white, black; /* each colour's men, kings included */
    uint64_t pawns, knights, bishops, rooks, queens, kings;
    int en_passant;        /* the square a double push has just passed, or KPK_NO_SQUARE */
    int side_to_move;      /* KPK_WHITE or KPK_BLACK */
} kpk_position;

typedef struct kpk_value {
    int status;
    int result;
    int dtm;
    int dtz;
} kpk_value;

typedef struct kpk_move {
    int from;
    int to;
    int promotion;
} kpk_move;

#ifdef __cplusplus
extern "C" {
#endif

kpk_value kpk_probe_position(const kpk_position* position);
int kpk_best_move(const kpk_position* position, kpk_move* move, kpk_value* value);
void kpk_build_tables(unsigned threads);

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
   image (every square XOR 7).
   Its parameters and locals carry the prefix kpk_, so that they shadow none of
   the program's own globals (side, pawn, table...), and it needs no casts, so
   that C++ compilers warning of C casts accept it too. */
static inline int kpk_probe_bytes(const uint8_t* kpk_table, int kpk_side_to_move, int kpk_pawn_colour,
                                  int kpk_strong_king, int kpk_pawn, int kpk_weak_king) {
    /* A colour with any bit but the lowest set, or a square with any bit
       above the lowest six (a negative value has them all), is off the board. */
    const int kpk_on_board = (((kpk_side_to_move | kpk_pawn_colour) & ~1) == 0) &
                             (((kpk_strong_king | kpk_pawn | kpk_weak_king) & ~63) == 0);
    const int kpk_flip = (kpk_pawn_colour & 1) * 56;
    const int kpk_side = (kpk_side_to_move ^ kpk_pawn_colour) & 1; /* 0: the pawn's side to move */
    const int kpk_pawn_square = (kpk_pawn & 63) ^ kpk_flip;
    const int kpk_mirror = ((kpk_pawn_square >> 2) & 1) * 7;       /* 7 for a pawn on e to h */
    const int kpk_wk = ((kpk_strong_king & 63) ^ kpk_flip) ^ kpk_mirror;
    const int kpk_p = kpk_pawn_square ^ kpk_mirror;
    const int kpk_bk = ((kpk_weak_king & 63) ^ kpk_flip) ^ kpk_mirror;
    /* Neighbouring or equal squares differ by -1, 0 or 1 in file and rank. */
    const int kpk_file_gap = (kpk_wk & 7) - (kpk_bk & 7);
    const int kpk_rank_gap = (kpk_wk >> 3) - (kpk_bk >> 3);
    const int kpk_kings_apart = (kpk_file_gap * kpk_file_gap > 1) | (kpk_rank_gap * kpk_rank_gap > 1);
    /* The pawn checks a king one rank ahead on a neighbouring file. */
    const int kpk_pawn_gap = (kpk_bk & 7) - (kpk_p & 7);
    const int kpk_checked = ((kpk_bk >> 3) == (kpk_p >> 3) + 1) & (kpk_pawn_gap * kpk_pawn_gap == 1);
    const int kpk_pawn_rank = kpk_p >> 3;
    const int kpk_legal = kpk_on_board & (kpk_pawn_rank >= 1) & (kpk_pawn_rank <= 6) & (kpk_p != kpk_wk) &
                          (kpk_p != kpk_bk) & kpk_kings_apart & !(kpk_checked & (kpk_side == 0));
    /* An illegal position reads the first byte and discards it. */
    const int kpk_entry = kpk_side * 1536 + (kpk_pawn_rank - 1) * 256 + (kpk_p & 7) * 64 + kpk_wk;
    const int kpk_at = (kpk_entry * 8 + 7 - (kpk_bk >> 3)) & -kpk_legal;
    const int kpk_won = (kpk_table[kpk_at] >> (kpk_bk & 7)) & 1;
    const int kpk_result = (kpk_won ^ -kpk_side) + kpk_side; /* -won when the lone king is to move */
    return kpk_legal ? kpk_result : KPK_NOT_A_POSITION;
}

#endif
