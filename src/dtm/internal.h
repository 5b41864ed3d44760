#pragma once

// The generator of one ending's tables, for the builder in dtm.cpp. Inside
// the library only.

#include <atomic>
#include <cstdint>
#include <functional>

#include "ending.h"

namespace kpk::dtm {

// The endings that captures and promotions lead to from ending e, each once.
// Returns their number.
inline constexpr int maxDependencies = 16;
int dependencies(int e, int out[maxDependencies]);

// Each ending's tables once their depths to mate are final: set before
// endingTables, while the DTZ bytes may still be being written. Builds of
// the endings that need it read these, and only the depth-to-mate bytes.
extern std::atomic<const std::uint8_t*> mateTables[endingCount];

// Builds ending e's tables into out (endingBytes(e) bytes, all zero): for
// each index its depth-to-mate byte and its DTZ byte, on the given number
// of threads, calling depthsDone once every depth-to-mate byte is written.
// Every ending it depends on must have its depths to mate (mateTables).
void buildEndingTables(int e, std::uint8_t* out, unsigned threads, const std::function<void()>& depthsDone);

// Whether stopBuilding has been called (and not resumeBuilding since).
bool buildStopped() noexcept;

// Called with each ending as soon as a build has published its tables, on
// the thread that built it.
using BuiltHook = std::function<void(int ending)>;

// Builds every ending not built yet, level by level of what they need, the
// endings of a level side by side, on threads threads in all; a level starts
// once the one below has its depths to mate. Throws
// BuildError as generateDepthTables does.
void buildEveryEnding(unsigned threads, const BuiltHook& built);

// Clears every table so that the next use builds it again, as in a fresh
// process. For benchmarks; nothing may use the tables at the same time.
void resetDepthTables();

// Tables made elsewhere (mapped from a file, say): release(e, tables) gives
// them back when they are withdrawn.
using TablesRelease = void (*)(int e, const std::uint8_t* tables);

// Publishes tables (endingBytes(e) bytes, laid out as buildEndingTables lays
// them) as ending e's, unless e has tables already: then false, and they are
// not used. The endings e depends on must have theirs first.
bool installEnding(int e, const std::uint8_t* tables, TablesRelease release);

// Takes ending e's tables out of use and frees them (or gives them to their
// release); the next use builds it again. No thread may read them any more,
// nor any ending that depends on e have tables.
void withdrawEnding(int e);

}  // namespace kpk::dtm
