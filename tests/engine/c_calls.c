/* The engine probe called from C99: each position of a list probed and its
   move chosen through kpk_c.h, as a C engine calls them. */

#include <stddef.h>

#include "kpk_c.h"

void c_probe_all(const kpk_position* positions, int count, kpk_value* values, kpk_move* moves,
                 kpk_value* move_values, int* found) {
    int i;
    for (i = 0; i < count; ++i) {
        values[i] = kpk_probe_position(&positions[i]);
        found[i] = kpk_best_move(&positions[i], &moves[i], &move_values[i]);
    }
}

/* A null position, and null out-parameters. */
kpk_value c_probe_null(int* found) {
    kpk_value v = kpk_probe_position(NULL);
    *found = kpk_best_move(NULL, NULL, NULL);
    return v;
}

int c_best_move_without_outputs(const kpk_position* position) {
    return kpk_best_move(position, NULL, NULL);
}

/* The engine face's other functions, as a C engine calls them: a list of
   men, the probes that never build before and after a build in the
   background and one on the calling thread, the ranked moves, and what
   they answer into out: the statuses before, the results form's result,
   the full form's value, the number of moves and the best one's value. */
void c_engine_face(kpk_value out[6], int statuses[4]) {
    const kpk_man men[] = {{0, KPK_KING, KPK_WHITE}, {18, KPK_KING, KPK_BLACK}, {9, KPK_ROOK, KPK_WHITE},
                           {63, KPK_KNIGHT, KPK_BLACK}};
    kpk_position p;
    kpk_ranked_move moves[KPK_MAX_MOVES];
    kpk_value value;
    int n;
    statuses[0] = kpk_position_of_men(&p, men, 4, KPK_WHITE, KPK_NO_SQUARE, 0, 0);
    statuses[1] = kpk_tables_ready(&p, KPK_FULL);
    out[0] = kpk_probe_now(&p);
    statuses[2] = kpk_start_building(&p, 0, KPK_FULL);
    kpk_wait_for_building();
    statuses[3] = kpk_prepare_tables(&p, 0, KPK_RESULTS);
    out[1] = kpk_probe_result_now(&p);
    out[2] = kpk_probe_now(&p);
    n = kpk_ranked_moves(&p, moves, &value);
    out[3] = value;
    out[4].status = n;
    out[5] = n > 0 ? moves[0].after : value;
}

/* Many positions in one call each way, as a C engine or tool calls them. */
void c_probe_many(const kpk_position* positions, size_t count, kpk_value* values, kpk_value* now_values) {
    kpk_probe_many(positions, count, values);
    kpk_probe_now_many(positions, count, now_values);
}
