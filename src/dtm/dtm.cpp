// The tables of every ending, each built once per process on first use,
// from any number of threads; looking positions up; ranking moves.

#include "dtm/dtm.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>
#include <new>
#include <mutex>
#include <thread>
#include <vector>

#include "dtm/internal.h"
#include "dtm/memory.h"
#include "dtm/workers.h"

namespace kpk {

namespace {
std::atomic<bool> stopRequested{false};
}  // namespace

namespace dtm {

bool buildStopped() noexcept { return stopRequested.load(std::memory_order_relaxed); }

std::atomic<const std::uint8_t*> endingTables[endingCount];

namespace {

// One lock per ending: a thread holds at most one at a time, building the
// endings an ending needs before it takes that ending's lock.
std::mutex endingLocks[endingCount];

// A fork while another thread builds would leave the child a lock that no
// thread of its own will ever release. So a fork waits for every lock, and
// the child starts with them free: each ending either untouched or complete.
void lockBeforeFork() {
    for (std::mutex& m : endingLocks)
        m.lock();
}
void unlockAfterFork() {
    for (std::mutex& m : endingLocks)
        m.unlock();
}
[[maybe_unused]] const bool forkGuard = pthread_atfork(lockBeforeFork, unlockAfterFork, unlockAfterFork) == 0;

struct TablesFree {
    int ending;
    void operator()(std::uint8_t* tables) const { freeTables(tables, endingBytes(ending)); }
};

// Builds ending e, whose dependencies are built, and tells built (outside
// the ending's lock).
void buildAlone(int e, unsigned threads, const BuiltHook& built) {
    {
        const std::lock_guard<std::mutex> lock(endingLocks[e]);
        if (endingTables[e].load(std::memory_order_acquire) != nullptr)
            return;
        const char* name = endingInfo(e).name;
        if (buildStopped())
            throw BuildError(BuildError::Reason::stopped, name);
        // Draws and unused places stay 0.
        std::unique_ptr<std::uint8_t, TablesFree> bytes(allocateTables(endingBytes(e)), TablesFree{e});
        try {
            if (bytes == nullptr)
                throw std::bad_alloc();
            buildEndingTables(e, bytes.get(), threads);
        } catch (const std::bad_alloc&) {
            throw BuildError(BuildError::Reason::outOfMemory, name);
        }
        endingTables[e].store(bytes.release(), std::memory_order_release);
    }
    if (built)
        built(e);
}

// How many endings stand below e in the chain of what it needs: 0 for the
// bare kings.
int levelOf(int e, int levels[endingCount]) {
    if (levels[e] >= 0)
        return levels[e];
    int needs[maxDependencies];
    const int count = dependencies(e, needs);
    int level = 0;
    for (int i = 0; i < count; ++i)
        level = std::max(level, levelOf(needs[i], levels) + 1);
    return levels[e] = level;
}

void markNeeds(int e, bool wanted[endingCount]) {
    if (wanted[e])
        return;
    wanted[e] = true;
    int needs[maxDependencies];
    const int count = dependencies(e, needs);
    for (int i = 0; i < count; ++i)
        markNeeds(needs[i], wanted);
}

// Builds the wanted endings that are not built yet, level by level: the
// endings of one level side by side, sharing the threads.
void buildLevels(const bool wanted[endingCount], unsigned threads, const BuiltHook& built, const char*& attempted);

void buildWanted(const bool wanted[endingCount], unsigned threads, const BuiltHook& built = {}) {
    const char* attempted = "";
    try {
        buildLevels(wanted, threads, built, attempted);
    } catch (const std::bad_alloc&) {
        // Memory for the lists and threads of the build itself.
        throw BuildError(BuildError::Reason::outOfMemory, attempted);
    }
}

void buildLevels(const bool wanted[endingCount], unsigned threads, const BuiltHook& built, const char*& attempted) {
    int levels[endingCount];
    std::fill(std::begin(levels), std::end(levels), -1);
    int top = 0;
    for (int e = 0; e < endingCount; ++e)
        if (wanted[e])
            top = std::max(top, levelOf(e, levels));
    for (int level = 0; level <= top; ++level) {
        std::vector<int> now;
        for (int e = 0; e < endingCount; ++e)
            if (wanted[e] && levels[e] == level && endingTables[e].load(std::memory_order_acquire) == nullptr)
                now.push_back(e);
        // The slowest first: men on both sides, then more of them.
        std::stable_sort(now.begin(), now.end(), [](int a, int b) {
            const auto cost = [](int e) {
                const Material& m = endingInfo(e).material;
                return m.count * 2 + (m.count == 2 && m.owner[0] != m.owner[1] ? 1 : 0);
            };
            return cost(a) > cost(b);
        });
        if (!now.empty())
            attempted = endingInfo(now.front()).name;
        if (now.size() <= 1 || threads <= 1) {
            for (const int e : now)
                buildAlone(e, threads, built);
            continue;
        }
        // Rounded up: an ending that finishes early leaves its threads idle,
        // and a few threads too many cost less.
        const auto share = static_cast<unsigned>((threads + now.size() - 1) / now.size());
        Workers side(static_cast<unsigned>(std::min<std::size_t>(threads, now.size())));
        side.run(now.size(), 1, [&](std::size_t begin, std::size_t end, unsigned) {
            for (std::size_t i = begin; i < end; ++i)
                buildAlone(now[i], share, built);
        });
    }
}

}  // namespace

const std::uint8_t* buildEnding(int e, unsigned threads) {
    if (const std::uint8_t* tables = endingTables[e].load(std::memory_order_acquire))
        return tables;
    bool wanted[endingCount] = {};
    markNeeds(e, wanted);
    buildWanted(wanted, threads);
    return endingTables[e].load(std::memory_order_acquire);
}

void buildEveryEnding(unsigned threads, const BuiltHook& built) {
    bool wanted[endingCount];
    std::fill(std::begin(wanted), std::end(wanted), true);
    buildWanted(wanted, threads, built);
}

void resetDepthTables() {
    for (int e = 0; e < endingCount; ++e)
        withdrawEnding(e);
}

namespace {

// How each ending's tables are given back: null for the bytes built here,
// else the function they were installed with.
TablesRelease tablesReleases[endingCount];

}  // namespace

bool installEnding(int e, const std::uint8_t* tables, TablesRelease release) {
    const std::lock_guard<std::mutex> lock(endingLocks[e]);
    if (endingTables[e].load(std::memory_order_acquire) != nullptr)
        return false;
    tablesReleases[e] = release;
    endingTables[e].store(tables, std::memory_order_release);
    return true;
}

void withdrawEnding(int e) {
    const std::lock_guard<std::mutex> lock(endingLocks[e]);
    const std::uint8_t* tables = endingTables[e].exchange(nullptr, std::memory_order_acq_rel);
    if (tables != nullptr && tablesReleases[e] != nullptr)
        tablesReleases[e](e, tables);
    else
        freeTables(tables, endingBytes(e));
    tablesReleases[e] = nullptr;
}

}  // namespace dtm

namespace {

unsigned threadsToUse(unsigned threads) { return threads != 0 ? threads : availableThreads(); }

}  // namespace

BuildError::BuildError(Reason reason, const char* ending)
    : std::runtime_error(reason == Reason::outOfMemory ? "out of memory" : "stopped"), reason_(reason),
      ending_(ending) {}

void stopBuilding() noexcept { stopRequested.store(true, std::memory_order_relaxed); }
void resumeBuilding() noexcept { stopRequested.store(false, std::memory_order_relaxed); }

namespace {

// The CPUs a cgroup (version 2) quota allows, rounded up: "max" or no file
// is no quota.
int cpuQuota() {
    std::FILE* f = std::fopen("/sys/fs/cgroup/cpu.max", "r");
    if (f == nullptr)
        return 0;
    long long quota = 0, period = 0;
    const bool read = std::fscanf(f, "%lld %lld", &quota, &period) == 2;
    std::fclose(f);
    if (!read || quota <= 0 || period <= 0)
        return 0;
    return static_cast<int>((quota + period - 1) / period);
}

}  // namespace

unsigned availableThreads() noexcept {
    cpu_set_t set;
    CPU_ZERO(&set);
    int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
    if (cpus <= 0)
        cpus = static_cast<int>(std::thread::hardware_concurrency());
    const int quota = cpuQuota();
    if (quota > 0)
        cpus = std::min(cpus, quota);
    return static_cast<unsigned>(std::max(cpus, 1));
}

void generateDepthTables(unsigned threads) { dtm::buildEveryEnding(threadsToUse(threads), {}); }

void prepareTables(const Position& p, unsigned threads) {
    const int e = dtm::locate(p).ending;
    // Built already: no need to ask how many cores there are.
    if (dtm::endingTables[e].load(std::memory_order_acquire) == nullptr) [[unlikely]]
        dtm::buildEnding(e, threadsToUse(threads));
}

Value valueByMoves(const Position& p) {
    Move moves[maxMoves];
    const int count = legalMoves(p, moves);
    if (count == 0)
        return inCheck(p) ? Value{-1, 0, 0} : Value{};
    Value best{-1, 0, 0};
    for (int i = 0; i < count; ++i) {
        const Value after = probeValue(play(p, moves[i]));
        const int result = -after.result;
        const int dtz = isZeroing(p, moves[i]) ? 1 : after.dtz + 1;
        if (result > best.result) {
            best = {result, after.dtm + 1, dtz};
        } else if (result == best.result && result > 0) {
            best.dtm = std::min(best.dtm, after.dtm + 1);
            best.dtz = std::min(best.dtz, dtz);
        } else if (result == best.result && result < 0) {
            best.dtm = std::max(best.dtm, after.dtm + 1);
            best.dtz = std::max(best.dtz, dtz);
        }
    }
    return best.result == 0 ? Value{} : best;
}

Value probeValue(const Position& p) {
    if (p.enPassant == noSquare) [[likely]]
        return probeStored(p);
    return valueByMoves(p);
}

int rankedMoves(const Position& p, RankedMove out[maxMoves]) {
    Move moves[maxMoves];
    const int n = legalMoves(p, moves);
    for (int i = 0; i < n; ++i) {
        const RankedMove m{moves[i], probeValue(play(p, moves[i]))};
        // Insertion keeps moves of equal value in the order of legalMoves.
        int j = i;
        for (; j > 0 && betterMove(m.after, out[j - 1].after); --j)
            out[j] = out[j - 1];
        out[j] = m;
    }
    return n;
}

}  // namespace kpk
