#pragma once

// The stages of one kpkgen run and their report lines.

#include <cstdint>

// A position with a known probe result. A record with side -1 ends a list.
struct ProbeTest {
    std::int32_t side;
    std::int32_t whiteKing;
    std::int32_t pawn;
    std::int32_t blackKing;
    std::int32_t expected;
};

// The built-in list of known results, ended by a record with side -1.
extern const ProbeTest probeTests[];

// The file the raw table is written to, in the current directory.
inline constexpr const char* kpkDataFileName = "kpk.dat";

// Generates the tables and prints the processor time it took and the size.
void runGeneration();

// Runs the self-check and prints its outcome. Returns 1 when it passed.
int runSelfCheck();

// Probes every record of tests and prints how many matched. Returns 1 when
// all of them did.
int kpkRunProbeTests(const ProbeTest* tests = probeTests);

// Saves the table as "kpk.dat" and "kpk_table.c"; a failure is reported on
// standard error. Returns 1 when both files were written.
int runExport();

// The stages after generation, all of them whatever the earlier ones report:
// self-check, probe tests, export. Returns the exit status: 0 when every stage
// succeeded, 1 otherwise.
int runStages(const ProbeTest* tests = probeTests);

// Prepares the process for a run: a file grown past the file size limit is
// a write error rather than the end of the process, and SIGTERM, SIGINT and
// SIGHUP first remove the temporaries of a save in progress. A signal that
// was ignored when kpkgen started stays ignored.
void installSignalHandlers();

// One whole run: generation, the later stages, and the report delivered to
// standard output. Returns the process exit status.
int runKpkgen();
