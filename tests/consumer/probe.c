/* The C face of the library, from a C99 translation unit whose globals have
   the names of kpk_c.h's parameters and locals. */

int side, pawn, table, entry, legal, view, whiteKing, blackKing, strongKing, weakKing;

#include <kpk/kpk_c.h>

#include <stdio.h>

int probeFromC(void) {
    int failures = 0;
    if (kpk_probe_board(KPK_WHITE, KPK_WHITE, 0, 8, 63) != 1) /* Ka1 Pa2 - Kh8 */
        ++failures;
    if (kpk_probe_board(KPK_BLACK, KPK_BLACK, 56, 48, 7) != 1) /* Ka8 Pa7 - Kh1 */
        ++failures;
    if (kpk_probe_board(2, KPK_WHITE, 0, 8, 63) != KPK_NOT_A_POSITION)
        ++failures;
    if (failures)
        printf("the C probe gave %d wrong answers\n", failures);
    return failures;
}
