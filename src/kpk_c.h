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
   square n (a1 = 0 ... h8 = 63), or built from a list of men
   (kpk_position_of_men), with its castling rights and halfmove clock.

   kpk_probe_position answers the result for the side to move (1 win, 0 draw,
   -1 loss), the depth to mate and the depth to zeroing in plies (see the
   README), and the result under the fifty-move rule from the position's
   halfmove clock (fifty_move_result: the result where it stands, 0 where the
   rule makes it a draw: a result of DTZ d stands from clock h when
   h + d <= 100, and checkmate always), with status KPK_PROBE_OK;
   KPK_PROBE_NOT_COVERED for more than four men; KPK_PROBE_NOT_A_POSITION for
   overlapping boards, a missing or extra king, a pawn on the first or eighth
   rank, the side not to move in check, an en passant square that no double
   push made, a side other than KPK_WHITE or KPK_BLACK, a castling right
   whose king or rook is not on its original square, a negative clock, or a
   null pointer; KPK_PROBE_CASTLING_MATTERS for castling rights that may
   change the answer (the tables hold none: rights are searched where every
   move of their side spends one, one right and no man of that side but king
   and rook, and answered where they leave the value as it is); and
   KPK_PROBE_NOT_BUILT where its tables could not be built (out of memory,
   or kpk_stop_building). Any values are accepted. Thread-safe; the first
   probe of an ending builds it on the calling thread: kpk_build_tables
   builds every table at start-up, on the given number of threads (0: every
   core), and kpk_start_building does it on a background thread while
   kpk_probe_now answers without ever building or waiting.

   kpk_best_move gives the move to play: one that keeps the best result, the
   quickest to its next zeroing move when winning, the slowest when losing,
   so that a win that stands under the fifty-move rule is won within it and
   a loss that the rule draws stays drawn. promotion is 0 or the piece: 2
   knight, 3 bishop, 4 rook, 5 queen; castling is the king's two-square step.
   It returns 0 when there is no such move (not covered, not a position,
   castling that matters, or no legal move); value, when not null, receives
   the position's value. kpk_ranked_moves gives every legal move with the
   value after it (for the side to move then, its fifty-move result from the
   clock after the move), best first: the fastest mate, then draws, then
   losses with the longest resistance first; it returns their number. */

#include <stddef.h>

#define KPK_NO_SQUARE (-1)
#define KPK_PROBE_OK 0
#define KPK_PROBE_NOT_COVERED 1
#define KPK_PROBE_NOT_A_POSITION 2
#define KPK_PROBE_NOT_BUILT 3
#define KPK_PROBE_CASTLING_MATTERS 4

#define KPK_CASTLE_WHITE_KINGSIDE 1
#define KPK_CASTLE_WHITE_QUEENSIDE 2
#define KPK_CASTLE_BLACK_KINGSIDE 4
#define KPK_CASTLE_BLACK_QUEENSIDE 8

#define KPK_PAWN 1
#define KPK_KNIGHT 2
#define KPK_BISHOP 3
#define KPK_ROOK 4
#define KPK_QUEEN 5
#define KPK_KING 6

#define KPK_MAX_MOVES 64

/* The two forms of the tables: KPK_FULL, with depths (two bytes a position,
   521 MB for every ending), and KPK_RESULTS, win, draw or loss alone (two
   bits a position, 65 MB). */
#define KPK_FULL 0
#define KPK_RESULTS 1

typedef struct kpk_position {
    uint64_t white, black; /* each colour's men, kings included */
    uint64_t pawns, knights, bishops, rooks, queens, kings;
    int en_passant;        /* the square a double push has just passed, or KPK_NO_SQUARE */
    int side_to_move;      /* KPK_WHITE or KPK_BLACK */
    int castling;          /* KPK_CASTLE_... bits, 0 for none */
    int halfmove_clock;    /* plies since the last capture or pawn move */
} kpk_position;

typedef struct kpk_value {
    int status;
    int result;
    int dtm;
    int dtz;
    int fifty_move_result;
} kpk_value;

typedef struct kpk_move {
    int from;
    int to;
    int promotion;
} kpk_move;

typedef struct kpk_ranked_move {
    kpk_move move;
    kpk_value after; /* for the side to move after the move */
} kpk_ranked_move;

/* A man on the board: its square (0 to 63), piece (KPK_PAWN ... KPK_KING)
   and colour (KPK_WHITE or KPK_BLACK). */
typedef struct kpk_man {
    int square;
    int piece;
    int colour;
} kpk_man;

#ifdef __cplusplus
extern "C" {
#endif

kpk_value kpk_probe_position(const kpk_position* position);
int kpk_best_move(const kpk_position* position, kpk_move* move, kpk_value* value);
int kpk_ranked_moves(const kpk_position* position, kpk_ranked_move moves[KPK_MAX_MOVES], kpk_value* value);
void kpk_build_tables(unsigned threads);

/* The position of count men (kings included, in any order), as the boards
   of *out: KPK_PROBE_OK, or KPK_PROBE_NOT_COVERED for more than four men
   (out holds them all the same), or KPK_PROBE_NOT_A_POSITION for a piece,
   colour or square out of range, two men on one square, or null pointers
   (out is then left alone unless it is the only valid one). The other
   checks are the probes'. */
int kpk_position_of_men(kpk_position* out, const kpk_man* men, int count, int side_to_move, int en_passant,
                        int castling, int halfmove_clock);

/* Never waiting: kpk_probe_now answers from the full tables if the
   position's are ready, and says KPK_PROBE_NOT_BUILT at once if not; it
   never builds, takes no lock and reads no file. kpk_probe_result_now does
   the same from the results form (dtm and dtz 0, fifty_move_result the
   result). */
kpk_value kpk_probe_now(const kpk_position* position);
kpk_value kpk_probe_result_now(const kpk_position* position);

/* Many positions in one call: out[i] receives the value of positions[i], as
   kpk_probe_position (kpk_probe_now_many: kpk_probe_now) gives it, for i
   below count. Quicker a position than one call each over tables far larger
   than the caches: the places of a group of positions are found first and
   their reads from memory asked for together. Nothing is written where out
   is null; where positions is null, every answer is
   KPK_PROBE_NOT_A_POSITION. */
void kpk_probe_many(const kpk_position* positions, size_t count, kpk_value* out);
void kpk_probe_now_many(const kpk_position* positions, size_t count, kpk_value* out);

/* Building: kpk_prepare_tables builds what position needs (every ending
   when position is null) in a form, now, on threads threads (0: every
   core); kpk_start_building does the same on a background thread and
   returns at once; kpk_tables_ready says whether it is done. Each returns
   KPK_PROBE_OK (ready, or started), the position's status, or
   KPK_PROBE_NOT_BUILT (not ready; a build or thread that failed).
   kpk_wait_for_building waits for the background thread to finish, and
   kpk_stop_building makes every build give up at its next step
   (async-signal-safe; a stopped build stays unbuilt). At exit, background
   builds are stopped and their thread joined. */
int kpk_prepare_tables(const kpk_position* position, unsigned threads, int form);
int kpk_start_building(const kpk_position* position, unsigned threads, int form);
int kpk_tables_ready(const kpk_position* position, int form);
void kpk_wait_for_building(void);
void kpk_stop_building(void);

/* Keeping the tables in a folder between runs, shared by every process that
   uses it: each ending built is written there once, and mapped read-only
   instead of built by every later process (files that are damaged, of
   another version or incomplete are rebuilt). path null or "" uses none,
   which is how the library starts: nothing is written anywhere. Returns 1,
   or 0 (with errno) when path is not a folder that can be opened or made.
   kpk_default_table_folder writes the documented default folder
   ($XDG_CACHE_HOME/kpk, else $HOME/.cache/kpk) into out and returns its
   length, or 0 when it is unknown or does not fit in size bytes. */
int kpk_use_table_folder(const char* path);
size_t kpk_default_table_folder(char* out, size_t size);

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
