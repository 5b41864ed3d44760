#pragma once

// The results alone: win, draw or loss for every position, two bits a
// position (about 65 MB for every ending of up to four men, an eighth of
// the full tables' 521 MB), for a search that needs no depths. They are
// built (prepareTables, startBuilding with TableForm::results) from the full
// tables, each of which is freed as soon as no ending still to pack needs
// it; from the folder of table files they are mapped without building
// anything. Depths and DTZ, for the root, come from the full tables
// (probeNow, bestMove), which an engine builds for the root's ending alone.

#include "engine.h"

namespace kpk {

// The result of b for the side to move from the results form if it is
// ready (value.dtm and value.dtz are 0, and fiftyMoveResult is the result:
// the rule needs the DTZ); status notBuilt at once if not. Never builds,
// takes no lock. Thread-safe.
EngineValue probeResultNow(const Bitboards& b);

}  // namespace kpk
