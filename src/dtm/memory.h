#pragma once

// Memory for an ending's tables. Tables of a few megabytes and more go on
// pages of their own, aligned to 2 MB, which start zeroed (the kernel zeroes
// each page when it is first touched). A build touches them on 4 KB pages:
// where a virtual machine's host backs memory only once it is used, a huge
// page zeroed at its first touch costs several times as much (256 MB after
// an idle moment: 0.7 to 0.9 s on huge pages, 0.15 s on 4 KB pages, on the
// machine this was measured on), and a cold question may build 250 MB.
// Once whole, the tables are offered to the kernel for huge pages, which it
// may put them on in the background: a probe of a random position over
// every ending then finds its address in the processor's translation caches
// far more often, where 4 KB pages miss them as well as the data caches.

#include <cstddef>
#include <cstdint>

namespace kpk::dtm {

// bytes of zeroed memory, or null when there is not enough.
std::uint8_t* allocateTables(std::size_t bytes) noexcept;

// Offers tables allocated so, once written, to the kernel for huge pages.
void offerHugePages(const std::uint8_t* tables, std::size_t bytes) noexcept;

// Gives back what allocateTables(bytes) gave.
void freeTables(const std::uint8_t* tables, std::size_t bytes) noexcept;

}  // namespace kpk::dtm
