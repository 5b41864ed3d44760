// The depth tables built once per process on first use, from any number of
// threads; looking positions up; ranking moves.

#include "dtm/dtm.h"

#include <pthread.h>

#include <cstring>
#include <mutex>

#include "dtm/internal.h"

namespace kpk {

namespace dtm {

alignas(64) std::uint8_t depthBytes[depthTableBytes];
std::atomic<bool> depthTablesReady{false};

namespace {

std::mutex buildMutex;

// A fork while another thread builds would leave the child a mutex that no
// thread of its own will ever release. So a fork waits for the mutex, and the
// child starts with it free: with the tables either untouched or complete.
// The handlers are set before main, before any thread can hold the mutex;
// nothing else depends on that initialisation.
void lockBeforeFork() { buildMutex.lock(); }
void unlockAfterFork() { buildMutex.unlock(); }
[[maybe_unused]] const bool forkGuard = pthread_atfork(lockBeforeFork, unlockAfterFork, unlockAfterFork) == 0;

// The first caller builds; the others wait for it on the mutex.
[[gnu::noinline, gnu::cold]] void buildOnce() {
    const std::lock_guard<std::mutex> lock(buildMutex);
    if (!depthTablesReady.load(std::memory_order_relaxed)) {
        buildDepthTables();
        depthTablesReady.store(true, std::memory_order_release);
    }
}

[[gnu::noinline, gnu::cold]] Dtm buildThenProbe(const Position& p) {
    buildOnce();
    return probeDepthToMate(p);
}

}  // namespace

void resetDepthTables() {
    const std::lock_guard<std::mutex> lock(buildMutex);
    std::memset(depthBytes, 0, sizeof depthBytes);
    depthTablesReady.store(false, std::memory_order_release);
}

}  // namespace dtm

void generateDepthTables() {
    if (!dtm::depthTablesReady.load(std::memory_order_acquire)) [[unlikely]]
        dtm::buildOnce();
}

// The check comes first, so that the lookup needs no saved registers.
Dtm depthToMate(const Position& p) {
    if (!dtm::depthTablesReady.load(std::memory_order_acquire)) [[unlikely]]
        return dtm::buildThenProbe(p);
    return dtm::valueOfByte(dtm::depthByteOf(p));
}

int rankedMoves(const Position& p, RankedMove out[maxMoves]) {
    generateDepthTables();
    Move moves[maxMoves];
    const int n = legalMoves(p, moves);
    for (int i = 0; i < n; ++i) {
        const RankedMove m{moves[i], probeDepthToMate(play(p, moves[i]))};
        // Insertion keeps moves of equal value in the order of legalMoves.
        int j = i;
        for (; j > 0 && betterMove(m.after, out[j - 1].after); --j)
            out[j] = out[j - 1];
        out[j] = m;
    }
    return n;
}

}  // namespace kpk
