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

#include "support/sanitized.h"
#include "dtm/dtm.h"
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
