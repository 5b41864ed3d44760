// The tables of every ending, each built once per process on first use,
// from any number of threads; looking positions up; ranking moves.

#include "dtm/dtm.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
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
std::atomic<const std::uint8_t*> mateTables[endingCount];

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
    lockWorkForFork();
}
void unlockAfterFork() {
    unlockWorkAfterFork();
    for (std::mutex& m : endingLocks)
        m.unlock();
}
[[maybe_unused]] const bool forkGuard = pthread_atfork(lockBeforeFork, unlockAfterFork, unlockAfterFork) == 0;

struct TablesFree {
    int ending;
    void operator()(std::uint8_t* tables) const { freeTables(tables, endingBytes(ending)); }
};

// One build of the wanted endings, which its levels share. An ending is
// published once it and every ending it needs are whole, so that an ending
// built is never without what its moves read: its build may end before the
// DTZ of what it needs. An ending whose build failed after reporting its
// depths to mate leaves its tables here, for the other builds of the run
// may still be reading them; they are freed once every build has ended.
class BuildRun {
public:
    BuildRun() { kept_.reserve(endingCount); }  // keep never allocates: each ending is built once a run
    BuildRun(const BuildRun&) = delete;
    BuildRun& operator=(const BuildRun&) = delete;
    ~BuildRun() {
        for (const auto& [e, tables] : kept_) {
            {
                const std::lock_guard<std::mutex> lock(endingLocks[e]);
                const std::uint8_t* expected = tables;
                mateTables[e].compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
            }
            freeTables(tables, endingBytes(e));
        }
    }

    // Builds ending e, every ending it needs having its depths to mate;
    // calls ready once e has its own (at once when e is built already), and
    // built (outside the ending's lock) once it is published.
    void buildAlone(int e, unsigned threads, const BuiltHook& built, const std::function<void()>& ready) {
        bool builtHere = false;
        try {
            builtHere = buildLocked(e, threads, ready);
        } catch (...) {
            ended(e, true);
            throw;
        }
        ended(e, false);
        if (builtHere && built)
            built(e);
    }

private:
    // False when e was built already.
    bool buildLocked(int e, unsigned threads, const std::function<void()>& ready) {
        const std::lock_guard<std::mutex> lock(endingLocks[e]);
        if (endingTables[e].load(std::memory_order_acquire) != nullptr) {
            ready();
            return false;
        }
        const char* name = endingInfo(e).name;
        if (buildStopped())
            throw BuildError(BuildError::Reason::stopped, name);
        // Draws and unused places stay 0.
        std::unique_ptr<std::uint8_t, TablesFree> bytes(allocateTables(endingBytes(e)), TablesFree{e});
        bool reported = false;
        try {
            try {
                if (bytes == nullptr)
                    throw std::bad_alloc();
                buildEndingTables(e, bytes.get(), threads, [&] {
                    mateTables[e].store(bytes.get(), std::memory_order_release);
                    reported = true;
                    ready();
                });
                // An ending e needs failed: e gives up too, and the run
                // throws that ending's error, its level being finished first.
                if (!needsPublished(e))
                    throw BuildError(BuildError::Reason::stopped, name);
            } catch (...) {
                if (reported)
                    keep(e, bytes.release());
                throw;
            }
        } catch (const std::bad_alloc&) {
            throw BuildError(BuildError::Reason::outOfMemory, name);
        }
        offerHugePages(bytes.get(), endingBytes(e));
        endingTables[e].store(bytes.release(), std::memory_order_release);
        return true;
    }

    // Waits until every ending e needs is published, or one has failed:
    // false then.
    bool needsPublished(int e) {
        int needs[maxDependencies];
        const int count = dependencies(e, needs);
        std::unique_lock<std::mutex> lock(mutex_);
        bool failed = false;
        ended_.wait(lock, [&] {
            for (int i = 0; i < count; ++i) {
                failed |= failed_[needs[i]];
                if (!failed && endingTables[needs[i]].load(std::memory_order_acquire) == nullptr)
                    return false;
            }
            return true;
        });
        return !failed;
    }

    void ended(int e, bool failed) {
        const std::lock_guard<std::mutex> lock(mutex_);
        failed_[e] = failed;
        ended_.notify_all();
    }

    void keep(int e, std::uint8_t* tables) {
        const std::lock_guard<std::mutex> lock(mutex_);
        kept_.emplace_back(e, tables);
    }

    std::mutex mutex_;
    std::condition_variable ended_;
    bool failed_[endingCount] = {};
    std::vector<std::pair<int, std::uint8_t*>> kept_;
    WorkRun work_;  // the generator's working memory kept from one ending to the next
};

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

// The endings of one level of a build, side by side on a thread of their
// own, sharing the threads; the next level waits only for their depths to
// mate, and runs beside their DTZ.
class Level {
public:
    Level(std::vector<int> endings, unsigned threads, const BuiltHook& built, BuildRun& run)
        : endings_(std::move(endings)), threads_(threads), built_(built), run_(run) {
        try {
            runner_ = std::thread([this] { buildAll(); });
        } catch (const std::system_error&) {
            buildAll();  // no thread to spare: the level runs here, to its end
        }
    }
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;
    ~Level() { join(); }

    // Waits until every ending of the level has its depths to mate, or the
    // level has ended; false when a build failed.
    bool waitForDepths() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return ready_ == endings_.size() || ended_; });
        return !failure_;
    }

    // Waits for the level's end, and throws what a build of it threw.
    void finish() {
        join();
        if (failure_)
            std::rethrow_exception(failure_);
    }

private:
    void buildAll() {
        std::exception_ptr failure;
        try {
            // Rounded up: an ending that finishes early leaves its threads
            // idle, and a few threads too many cost less.
            const auto share = static_cast<unsigned>((threads_ + endings_.size() - 1) / endings_.size());
            Workers side(static_cast<unsigned>(std::min<std::size_t>(threads_, endings_.size())));
            side.run(endings_.size(), 1, [&](std::size_t begin, std::size_t end, unsigned) {
                for (std::size_t i = begin; i < end; ++i)
                    run_.buildAlone(endings_[i], share, built_, [this] { reportDepths(); });
            });
        } catch (...) {
            failure = std::current_exception();
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        failure_ = failure;
        ended_ = true;
        changed_.notify_all();
    }
    void reportDepths() {
        const std::lock_guard<std::mutex> lock(mutex_);
        ++ready_;
        changed_.notify_all();
    }
    void join() {
        if (runner_.joinable())
            runner_.join();
    }

    const std::vector<int> endings_;
    const unsigned threads_;
    const BuiltHook& built_;
    BuildRun& run_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t ready_ = 0;
    bool ended_ = false;
    std::exception_ptr failure_;
    std::thread runner_;
};

// Builds the wanted endings that are not built yet, level by level: the
// endings of one level side by side, sharing the threads, each level
// starting once the one below has its depths to mate.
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
    // Declared before the levels: what they leave is freed after them.
    BuildRun run;
    std::vector<std::unique_ptr<Level>> running;
    running.reserve(static_cast<std::size_t>(top) + 1);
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
        if (now.empty())
            continue;
        attempted = endingInfo(now.front()).name;
        if (threads <= 1) {
            for (const int e : now)
                run.buildAlone(e, threads, built, [] {});
            continue;
        }
        running.push_back(std::make_unique<Level>(std::move(now), threads, built, run));
        if (!running.back()->waitForDepths())
            break;
    }
    for (const std::unique_ptr<Level>& level : running)
        level->finish();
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
    mateTables[e].store(tables, std::memory_order_release);
    endingTables[e].store(tables, std::memory_order_release);
    return true;
}

void withdrawEnding(int e) {
    const std::lock_guard<std::mutex> lock(endingLocks[e]);
    const std::uint8_t* tables = endingTables[e].exchange(nullptr, std::memory_order_acq_rel);
    mateTables[e].store(nullptr, std::memory_order_release);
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
    const std::uint8_t* stored[maxMoves];
    dtm::storedBytesAfter(p, moves, count, stored);
    Value best{-1, 0, 0};
    for (int i = 0; i < count; ++i) {
        const Value after = dtm::valueAfter(p, moves[i], stored[i]);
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

void dtm::storedBytesAfter(const Position& p, const Move moves[], int count, const std::uint8_t* out[]) {
    for (int i = 0; i < count; ++i) {
        const Position next = play(p, moves[i]);
        out[i] = next.enPassant == noSquare ? storedBytes(next) : nullptr;
        if (out[i] != nullptr)
            __builtin_prefetch(out[i]);
    }
}

Value dtm::valueAfter(const Position& p, const Move& m, const std::uint8_t* bytes) {
    return bytes != nullptr ? valueOfBytes(bytes[0], bytes[1]) : valueByMoves(play(p, m));
}

int rankedMoves(const Position& p, RankedMove out[maxMoves]) {
    Move moves[maxMoves];
    const int n = legalMoves(p, moves);
    const std::uint8_t* stored[maxMoves];
    dtm::storedBytesAfter(p, moves, n, stored);
    for (int i = 0; i < n; ++i) {
        const RankedMove m{moves[i], dtm::valueAfter(p, moves[i], stored[i])};
        // Insertion keeps moves of equal value in the order of legalMoves.
        int j = i;
        for (; j > 0 && betterMove(m.after, out[j - 1].after); --j)
            out[j] = out[j - 1];
        out[j] = m;
    }
    return n;
}

}  // namespace kpk
