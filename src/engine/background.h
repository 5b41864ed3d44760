#pragma once

// Tables for a search that must never wait: builds on background threads,
// a question whether a position's tables are ready, and probes that answer
// at once from the tables that are ready and never build.
//
// Each call that builds maps the ending's file from the folder of table
// files instead, where there is a good one, and writes the file of each
// ending it builds (cache.h). A background build is one thread of the
// library's (and the generator's threads it starts), working through the
// endings asked for one after another, a position's ending before every
// table: safe to ask from any thread, any number of times (an ending asked
// for twice is built once), beside the engine's own threads that probe. At
// exit, the builds still running are stopped (stopBuilding) and their
// thread joined; a build that another thread of the program runs then (a
// blocking call) is stopped too, and throws BuildError.

#include "engine.h"

namespace kpk {

// Builds, now on the calling thread, the tables that b needs in a form
// (with what they need), on the given number of threads (0: every core the
// process may use). ok once they are ready, or b's status when it is not a
// position (notCovered, notAPosition, castlingMatters: then nothing is
// built). Throws BuildError where a build fails.
ProbeStatus prepareTables(const Bitboards& b, unsigned threads = 0, TableForm form = TableForm::full);

// The same for every ending.
void prepareAllTables(unsigned threads = 0, TableForm form = TableForm::full);

// Starts building the tables that b needs in a form on a background thread,
// with threads generator threads (0: every core), and returns at once: ok,
// or b's status (nothing is started), or notBuilt when no thread could be
// started. A position's tables go before the endings asked for with
// startBuildingAll.
ProbeStatus startBuilding(const Bitboards& b, unsigned threads = 0, TableForm form = TableForm::full);

// Starts building every ending's tables in a form, the same way. False when
// no thread could be started.
bool startBuildingAll(unsigned threads = 0, TableForm form = TableForm::full);

// Whether the tables b needs in a form are ready: ok, notBuilt, or b's
// status when it is not a position.
ProbeStatus tablesReady(const Bitboards& b, TableForm form = TableForm::full);

// Whether every ending's tables are ready in a form.
bool allTablesReady(TableForm form = TableForm::full);

// Waits until the background thread has nothing left to build (a build
// that failed included: BuildError is not passed on).
void waitForBuilding();

// The value of b from the full tables if they are ready; status notBuilt
// at once if not. Never builds, takes no lock, reads no file: a lookup (two
// for a position with an en passant capture or castling rights, searched a
// ply or two). Thread-safe.
EngineValue probeNow(const Bitboards& b);

// probeMany (engine.h) from the full tables that are ready, each position
// answered as probeNow answers it: never builds, takes no lock.
void probeManyNow(const Bitboards* boards, std::size_t count, EngineValue* out);

}  // namespace kpk
