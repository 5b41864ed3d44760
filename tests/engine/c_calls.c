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
