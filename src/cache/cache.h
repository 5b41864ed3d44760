#pragma once

// A folder that keeps the tables between runs and shares them between
// processes: each ending's tables in a file of their own (table_file.h),
// written once built and mapped read-only by every process that uses the
// folder, so that ten engines hold one copy in the page cache and a second
// start costs a map, not a build.
//
// Nothing is written anywhere until a folder is given. The engine face
// (engine.h, kpk_c.h) reads and writes it: its probes, builds and
// preparations map a good file instead of building, and write the file of
// each ending they build. A file that is missing, of the wrong size, of
// another file format or layout, or whose checksums do not match is not
// read: the ending is built and the file replaced. The lower-level calls of
// dtm.h (generateDepthTables, prepareTables, probeValue) build in memory
// only.

#include <string>

namespace kpk {

// Uses path as the folder of table files, creating it (and the folders
// above it) when missing; null or "" uses none. A folder that cannot be
// written to is still read. False, with errno, when path is not a folder
// that can be opened or made; the folder in use before is kept.
bool useTableFolder(const char* path);

// The folder in use, or "" for none.
std::string tableFolder();

// The documented default: $XDG_CACHE_HOME/kpk, or $HOME/.cache/kpk without
// it; "" when neither is set. Nothing uses it unless it is given to
// useTableFolder.
std::string defaultTableFolder();

// What the folder has done in this process, for tests and for a program
// that wants to say so.
struct TableFileCounts {
    long mapped = 0;         // files mapped and used
    long written = 0;        // files written
    long refused = 0;        // files found and not used: bad, of another layout, incomplete
    long writeFailures = 0;  // files that could not be written (the tables are used all the same)
};
TableFileCounts tableFileCounts();

}  // namespace kpk
