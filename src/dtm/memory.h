#pragma once

// Memory for an ending's tables. Tables of a few megabytes and more go on
// pages of their own, aligned to 2 MB and offered to the kernel for huge
// pages: a probe of a random position over every ending then finds its
// address in the processor's translation caches far more often, where 4 KB
// pages would miss them as well as the data caches. The memory starts
// zeroed either way (the kernel's pages are, and are zeroed only when first
// touched).

#include <cstddef>
#include <cstdint>

namespace kpk::dtm {

// bytes of zeroed memory, or null when there is not enough.
std::uint8_t* allocateTables(std::size_t bytes) noexcept;

// Gives back what allocateTables(bytes) gave.
void freeTables(const std::uint8_t* tables, std::size_t bytes) noexcept;

}  // namespace kpk::dtm
