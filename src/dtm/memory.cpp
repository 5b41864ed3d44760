#include "dtm/memory.h"

#include <sys/mman.h>

#include <new>

namespace kpk::dtm {

namespace {

constexpr std::size_t hugePage = std::size_t{2} << 20;

constexpr std::size_t roundUp(std::size_t bytes) { return (bytes + hugePage - 1) & ~(hugePage - 1); }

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

}  // namespace kpk::dtm
