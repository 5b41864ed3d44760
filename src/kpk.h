#pragma once

// The whole C++ interface of the library: the bitbase and its probes, the
// export of its files, positions and their legal moves, and the depth-to-mate
// tables. Everything is in namespace kpk or carries the prefix kpk.

#include "version.h"
#include "bitbase/kpk.h"
#include "export/export.h"
#include "position/position.h"
#include "position/castling.h"
#include "position/fen.h"
#include "position/notation.h"
#include "dtm/dtm.h"
#include "engine/engine.h"
