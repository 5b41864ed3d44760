#pragma once

// The generator written the straightforward way, entry by entry with one
// kingAttacks evaluation per king step, into tables of its own: the yardstick
// for kpkGenerate.

#include "board/board.h"

using namespace kpk;

extern Bitboard baselineWhiteToMove[workingTableSize];
extern Bitboard baselineBlackToMove[workingTableSize];
extern Bitboard baselineTable[kpkTableEntries];

// Runs the iteration from whatever the baseline tables hold; returns the
// number of passes.
int baselineGenerate();
