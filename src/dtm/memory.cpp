#include "dtm/memory.h"

#include <sys/mman.h>

#include <mutex>
#include <new>
#include <utility>

namespace kpk::dtm {

namespace {

constexpr std::size_t hugePage = std::size_t{2} << 20;
constexpr std::size_t pageBytes = 4096;

// bytes rounded up to a whole number of units (a power of two).
constexpr std::size_t roundUp(std::size_t bytes, std::size_t unit = hugePage) {
    return (bytes + unit - 1) & ~(unit - 1);
}

// The block kept while builds run, and how many runs there are.
struct KeptWork {
    std::mutex mutex;
    WorkBlock block;
    int runs = 0;
};
KeptWork kept;

void unmap(const WorkBlock& block) noexcept {
    if (block.data != nullptr)
        munmap(block.data, block.bytes);
}

}  // namespace

std::uint8_t* allocateTables(std::size_t bytes) noexcept {
    if (bytes < hugePage)
        return new (std::nothrow) std::uint8_t[bytes]();
    // Mapped with a huge page to spare, then trimmed to a run that starts on
    // a huge page's boundary.
    const std::size_t size = roundUp(bytes);
    void* mapped = mmap(nullptr, size + hugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + hugePage - 1) & ~(hugePage - 1);
    if (aligned > start)
        munmap(mapped, aligned - start);
    munmap(reinterpret_cast<void*>(aligned + size), start + hugePage - aligned);
    return reinterpret_cast<std::uint8_t*>(aligned);
}

void offerHugePages(const std::uint8_t* tables, std::size_t bytes) noexcept {
    if (tables != nullptr && bytes >= hugePage)
        madvise(const_cast<std::uint8_t*>(tables), roundUp(bytes), MADV_HUGEPAGE);  // a wish, often unmet
}

void freeTables(const std::uint8_t* tables, std::size_t bytes) noexcept {
    if (bytes < hugePage) {
        delete[] tables;
        return;
    }
    if (tables != nullptr)
        munmap(const_cast<std::uint8_t*>(tables), roundUp(bytes));
}

WorkBlock takeWork(std::size_t bytes) noexcept {
    bytes = roundUp(bytes, pageBytes);
    WorkBlock block;
    {
        const std::lock_guard<std::mutex> lock(kept.mutex);
        std::swap(block, kept.block);
    }
    if (block.bytes >= bytes)
        return block;
    if (block.data != nullptr) {
        // Grown where it lies, or moved with its pages.
        void* grown = mremap(block.data, block.bytes, bytes, MREMAP_MAYMOVE);
        if (grown != MAP_FAILED)
            return {grown, bytes};
        unmap(block);
    }
    void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return {};
    return {mapped, bytes};
}

void giveWork(WorkBlock block) noexcept {
    {
        // The larger of the two is kept.
        const std::lock_guard<std::mutex> lock(kept.mutex);
        if (kept.runs > 0 && block.bytes > kept.block.bytes)
            std::swap(block, kept.block);
    }
    unmap(block);
}

void lockWorkForFork() noexcept { kept.mutex.lock(); }
void unlockWorkAfterFork() noexcept { kept.mutex.unlock(); }

WorkRun::WorkRun() noexcept {
    const std::lock_guard<std::mutex> lock(kept.mutex);
    ++kept.runs;
}

WorkRun::~WorkRun() {
    WorkBlock freed;
    {
        const std::lock_guard<std::mutex> lock(kept.mutex);
        if (--kept.runs == 0)
            std::swap(freed, kept.block);
    }
    unmap(freed);
}

}  // namespace kpk::dtm
