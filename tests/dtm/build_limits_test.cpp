// Building the tables against the limits of a real process: the CPUs it may
// run on, a stop asked for while a build runs, and an address-space limit
// that the build does not fit in. Each test runs in a process of its own
// (ctest), so every build starts from nothing.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "support/sanitized.h"
#include "dtm/dtm.h"
#include "dtm/internal.h"
#include "position/fen.h"

using namespace kpk;

namespace {


Position fromFen(const char* fen) {
    FenPosition f;
    EXPECT_EQ(readFen(fen, f).problem, FenProblem::ok) << fen;
    return f.position;
}

bool built(const Position& p) {
    return dtm::endingTables[dtm::locate(p).ending].load(std::memory_order_acquire) != nullptr;
}

TEST(BuildLimits, EveryCoreMeansTheCpusOfTheAffinityMask) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    const int cpus = CPU_COUNT(&all);
    EXPECT_EQ(availableThreads(), static_cast<unsigned>(cpus));
    for (const int wanted : {1, 2}) {
        if (wanted > cpus)
            continue;
        cpu_set_t some;
        CPU_ZERO(&some);
        for (int cpu = 0, taken = 0; taken < wanted; ++cpu)
            if (CPU_ISSET(cpu, &all)) {
                CPU_SET(cpu, &some);
                ++taken;
            }
        ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
        EXPECT_EQ(availableThreads(), static_cast<unsigned>(wanted));
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
}

TEST(BuildLimits, AStopEndsABuildInProgressAndLeavesItUnbuilt) {
    // King and Queen versus King and Rook: a build of some tenths of a
    // second on one thread, stopped soon after it starts.
    const Position p = fromFen("8/8/8/8/2r5/8/2k5/K6Q w - - 0 1");
    // What it needs (the queen or the rook taken), so that the stop meets
    // the four men.
    prepareTables(fromFen("8/8/8/8/8/8/2k5/K6Q w - - 0 1"), 1);
    prepareTables(fromFen("8/8/8/8/2r5/8/2k5/K7 w - - 0 1"), 1);
    bool stopped = false;
    std::chrono::steady_clock::time_point stoppedAt;
    std::thread builder([&] {
        try {
            prepareTables(p, 1);
        } catch (const BuildError& e) {
            stopped = e.reason() == BuildError::Reason::stopped && std::string_view(e.ending()) == "KQvKR";
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stoppedAt = std::chrono::steady_clock::now();
    stopBuilding();
    builder.join();
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - stoppedAt).count();
    ASSERT_TRUE(stopped) << "the build finished before the stop, or failed otherwise";
    EXPECT_FALSE(built(p));
    EXPECT_LT(waited, 0.5) << "the stop waited for the build";
    EXPECT_THROW(prepareTables(p, 1), BuildError) << "after a stop every build gives up";
    resumeBuilding();
    prepareTables(p, 1);
    EXPECT_TRUE(built(p));
    EXPECT_EQ(probeValue(p).dtm, 69);
}

// The endings built now, and a copy of each one's bytes (empty: not built).
std::vector<std::vector<std::uint8_t>> builtTables() {
    std::vector<std::vector<std::uint8_t>> tables(dtm::endingCount);
    for (int e = 0; e < dtm::endingCount; ++e)
        if (const std::uint8_t* t = dtm::endingTables[e].load(std::memory_order_acquire))
            tables[static_cast<std::size_t>(e)].assign(t, t + dtm::endingBytes(e));
    return tables;
}

TEST(BuildLimits, AStopAtAnyMomentOfAThreadedBuildLeavesEachEndingWholeOrUnbuilt) {
    // King and Knight versus King and Pawn on four threads: its promotions'
    // endings without pawns side by side, and it starting once they have
    // their depths to mate, beside their DTZ. Stopped at moments spread over
    // the build, each ending is either unbuilt or whole, and built again
    // after the stop, the same to the byte as a build never stopped.
    const Position p = fromFen("8/8/8/8/8/2k5/3p4/K6N w - - 0 1");
    constexpr unsigned threads = 4;
    const auto start = std::chrono::steady_clock::now();
    prepareTables(p, threads);
    const auto whole = std::chrono::steady_clock::now() - start;
    const std::vector<std::vector<std::uint8_t>> expected = builtTables();
    // Under the sanitizers, whose builds take ten times as long, one moment:
    // the endings without pawns in their DTZ, the pawn ending beside them.
    const std::vector<int> moments = support::sanitized ? std::vector<int>{55} : std::vector<int>{20, 40, 55, 70, 85};
    for (const int percent : moments) {
        dtm::resetDepthTables();
        std::thread builder([&] {
            try {
                prepareTables(p, threads);
            } catch (const BuildError& e) {
                EXPECT_EQ(e.reason(), BuildError::Reason::stopped) << e.ending();
            }
        });
        std::this_thread::sleep_for(whole * percent / 100);
        stopBuilding();
        builder.join();
        const std::vector<std::vector<std::uint8_t>> now = builtTables();
        for (int e = 0; e < dtm::endingCount; ++e) {
            const auto i = static_cast<std::size_t>(e);
            EXPECT_TRUE(now[i].empty() || now[i] == expected[i])
                << dtm::endingName(dtm::endingInfo(e)) << " built wrong after a stop at " << percent << " %";
        }
        resumeBuilding();
        prepareTables(p, threads);
        const std::vector<std::vector<std::uint8_t>> again = builtTables();
        for (int e = 0; e < dtm::endingCount; ++e) {
            const auto i = static_cast<std::size_t>(e);
            EXPECT_TRUE(again[i] == expected[i])
                << dtm::endingName(dtm::endingInfo(e)) << " built again wrong after a stop at " << percent << " %";
        }
    }
}

TEST(BuildLimits, OutOfMemoryIsAnErrorAndALaterCallMayTryAgain) {
    // In a child whose address space is capped a little above what it has:
    // King and Pawn versus King and Pawn needs some hundreds of megabytes.
    if (support::sanitized)
        GTEST_SKIP() << "an address-space cap and the sanitizers' shadow memory do not mix";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const Position p = fromFen("8/8/8/Pp6/8/8/2k5/K7 w - - 0 1");
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        const rlimit wide = limit;
        limit.rlim_cur = 96 * 1024 * 1024;  // a few three-man tables and little more
        if (setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(10);
        int status = 0;
        try {
            prepareTables(p, 0);
            status = 11;  // built in less memory than the cap
        } catch (const BuildError& e) {
            status = e.reason() == BuildError::Reason::outOfMemory && !built(p) ? 0 : 12;
        } catch (...) {
            status = 13;
        }
        if (status == 0) {
            setrlimit(RLIMIT_AS, &wide);
            try {
                prepareTables(p, 0);
                status = built(p) ? 0 : 14;
            } catch (...) {
                status = 15;
            }
        }
        _exit(status);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by a signal: " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no limit set, 11: built within it, 12: another error, 13: another "
                                         "exception, 14/15: no build once the limit was lifted";
}

}  // namespace
