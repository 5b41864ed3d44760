/* kpk_c.h in a C99 program whose globals have the names of the header's
   parameters and locals, compiled with -Wshadow as an error (this file is
   only compiled). */

#include "engine_names.h"

#include <stdint.h>

#include "kpk_c.h"

int probeWithEngineNames(const uint8_t* bytes);

int probeWithEngineNames(const uint8_t* bytes) {
    return kpk_probe_bytes(bytes, KPK_WHITE, KPK_WHITE, 0, 8, 63) +
           kpk_probe_board(KPK_BLACK, KPK_BLACK, 56, 48, 7);
}
