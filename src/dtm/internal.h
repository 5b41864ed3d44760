#pragma once

// The generator of one ending's tables, for the builder in dtm.cpp. Inside
// the library only.

#include <cstdint>

#include "ending.h"

namespace kpk::dtm {

// The endings that captures and promotions lead to from ending e, each once.
// Returns their number.
inline constexpr int maxDependencies = 16;
int dependencies(int e, int out[maxDependencies]);

// Builds ending e's tables into out (endingBytes(e) bytes, all zero): for
// each index its depth-to-mate byte and its DTZ byte, on the given number
// of threads. Every ending it depends
// on must be built.
void buildEndingTables(int e, std::uint8_t* out, unsigned threads);

// Whether stopBuilding has been called (and not resumeBuilding since).
bool buildStopped() noexcept;

// Clears every table so that the next use builds it again, as in a fresh
// process. For benchmarks; nothing may use the tables at the same time.
void resetDepthTables();

}  // namespace kpk::dtm
