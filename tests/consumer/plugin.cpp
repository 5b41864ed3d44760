// An engine built as a shared object (a plugin, a language binding): the
// library links into it, so it must be position-independent.

#include <kpk/kpk.h>

extern "C" int enginePluginProbe(int side, int whiteKing, int pawn, int blackKing) {
    return kpkProbe(side, whiteKing, pawn, blackKing);
}
