#pragma once

// The version of the tables' layout: which place of an ending's bytes holds
// which position, and what its bytes mean. Table files carry it, and a file
// of another layout is refused.

#include <cstdint>

namespace kpk::dtm {

// Raised with every change of indexOf and placementAt (ending.h), of the
// order of the endings, or of the bytes of a position (dtm.h).
inline constexpr std::uint32_t tableLayoutVersion = 1;

}  // namespace kpk::dtm
