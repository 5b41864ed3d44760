#pragma once

// The generator of the depth tables and a reset for benchmarks. Inside the
// library only; the layout is in layout.h.

#include <cstdint>

#include "layout.h"

namespace kpk::dtm {

// A position's byte as the generator records it.
constexpr std::uint8_t depthByte(int plies) { return static_cast<std::uint8_t>(plies + 1); }

// Builds every table into depthBytes, which must be all zero. Not thread-safe:
// generateDepthTables is the guarded entry point.
void buildDepthTables();

// Clears the tables so that the next use builds them again, as in a fresh
// process. For benchmarks; nothing may use the tables at the same time.
void resetDepthTables();

}  // namespace kpk::dtm
