#pragma once

// Memory for an ending's tables, and for the generator's work. Tables of a
// few megabytes and more go on pages of their own, aligned to 2 MB, which
// start zeroed (the kernel zeroes each page when it is first touched). A
// build touches them on 4 KB pages:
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

// The generator's working memory: a block of its words for each ending it
// builds, of a few megabytes and more, whose contents it sets before it
// reads them. While a build runs (a WorkRun lives), the largest block given
// back is kept, mapped, for the next ending's: fresh pages would cost the
// kernel a fault and a zeroing each (about 0.6 ms a megabyte on the machine
// this was measured on), and one question on one thread may build sixteen
// endings in turn, 140 MB of words. A block too small for the next is grown
// where it lies, its pages kept. The block kept goes back to the kernel when
// the last run ends.
struct WorkBlock {
    void* data = nullptr;
    std::size_t bytes = 0;  // at least those asked for
};

// A block of at least bytes, its contents undefined; data null when there is
// not enough memory.
WorkBlock takeWork(std::size_t bytes) noexcept;

// Gives back what takeWork gave.
void giveWork(WorkBlock block) noexcept;

// For a fork, the lock of the block kept, taken after every ending's (a
// build holding its ending's lock takes it), so that the child does not
// start with it held by a thread it lacks.
void lockWorkForFork() noexcept;
void unlockWorkAfterFork() noexcept;

// While one lives, blocks given back are kept.
class WorkRun {
public:
    WorkRun() noexcept;
    ~WorkRun();
    WorkRun(const WorkRun&) = delete;
    WorkRun& operator=(const WorkRun&) = delete;
};

}  // namespace kpk::dtm
