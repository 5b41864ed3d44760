// Sixteen threads meet the bitbase at the same moment in a process that has
// not used it yet. Most of them probe first thing (kpkProbe or
// kpkProbeBoard), some call kpkGenerate, one saves the files and one runs the
// self-check. Every answer is compared with the independent solver. The scene
// is played in several fresh processes: the test, which never touches the
// bitbase itself, solves the positions once and forks a child for each.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bitbase/kpk.h"
#include "export/export.h"
#include "reference/solver.h"
#include "support/temp_dir.h"

namespace {

constexpr int threadCount = 16;
constexpr int processCount = 8;
constexpr int reportedMismatches = 10;

// A legal position, white-pawn frame, pawn on any file, with its value for
// the side to move.
struct Case {
    int side, whiteKing, pawn, blackKing;
    int expected;
};

std::vector<Case> solvedPositions() {
    const reference::Solution solution(reference::Rules::full);
    std::vector<Case> cases;
    for (int side = 0; side < 2; ++side)
        for (int wk = 0; wk < 64; ++wk)
            for (int pawn = 8; pawn < 56; ++pawn)
                for (int bk = 0; bk < 64; ++bk) {
                    const reference::Position p{side, wk, pawn, bk};
                    if (reference::isLegal(p))
                        cases.push_back({side, wk, pawn, bk,
                                         solution.whiteWins(p) ? (side == 0 ? 1 : -1) : 0});
                }
    return cases;
}

// What a thread does first, before it probes every position.
enum class FirstUse { probe, generate, save, selfCheck };

FirstUse firstUseOf(int thread) {
    if (thread % 4 == 0)
        return FirstUse::generate;
    if (thread == 1)
        return FirstUse::save;
    if (thread == 2)
        return FirstUse::selfCheck;
    return FirstUse::probe;
}

struct Scene {
    const std::vector<Case>& cases;
    std::atomic<int> arrived{0};
    std::atomic<int> failures{0};

    void fail(const std::string& what) {
        if (failures.fetch_add(1) < reportedMismatches)
            std::fprintf(stderr, "%s\n", what.c_str());
    }

    // Every thread probes its own stretch of the list, so that the threads
    // read different entries at the same time and every position is probed
    // once. Each position is probed as it
    // stands with kpkProbe, or as a board position with a white pawn, or
    // with the colours swapped (squares turned upside down, the other side
    // to move).
    void probeShare(int thread) {
        const std::size_t n = cases.size();
        const std::size_t first = n * static_cast<std::size_t>(thread) / threadCount;
        for (std::size_t k = first; k < n * static_cast<std::size_t>(thread + 1) / threadCount; ++k) {
            const Case& c = cases[k];
            constexpr int flip = 56;
            const int probed =
                k % 3 == 0   ? kpkProbe(c.side, c.whiteKing, c.pawn, c.blackKing)
                : k % 3 == 1 ? kpkProbeBoard(c.side, 0, c.whiteKing, c.pawn, c.blackKing)
                             : kpkProbeBoard(c.side ^ 1, 1, c.whiteKing ^ flip, c.pawn ^ flip,
                                             c.blackKing ^ flip);
            if (probed != c.expected)
                fail(reference::describe({c.side, c.whiteKing, c.pawn, c.blackKing}) +
                     ": probe " + std::to_string(probed) + " (way " + std::to_string(k % 3) +
                     "), solver " + std::to_string(c.expected));
        }
    }

    void run(int thread) {
        arrived.fetch_add(1);
        while (arrived.load() < threadCount)
            std::this_thread::yield();
        switch (firstUseOf(thread)) {
        case FirstUse::generate:
            if (kpkGenerate() != kpk::kpkTableBytes)
                fail("kpkGenerate returned another size");
            break;
        case FirstUse::save:  // kpkSave generates the tables itself if need be
            if (!kpkSave("kpk.dat"))
                fail("kpkSave failed");
            break;
        case FirstUse::selfCheck:
            kpkEnsureGenerated();
            if (!kpkSelfCheck())
                fail("kpkSelfCheck failed");
            break;
        case FirstUse::probe:
            break;
        }
        probeShare(thread);
    }

    // The saved raw file holds the solver's value of every legal position with
    // the pawn on the files a to d, in the layout the README gives: entry =
    // side * 1536 + (pawn rank - 1) * 256 + pawn file * 64 + white king, eight
    // bytes an entry, eighth rank first.
    void checkSavedFile() {
        const std::string bytes = readFile("kpk.dat");
        if (bytes.size() != static_cast<std::size_t>(kpk::kpkTableBytes)) {
            fail("kpk.dat holds " + std::to_string(bytes.size()) + " bytes");
            return;
        }
        for (const Case& c : cases) {
            if (c.pawn % 8 > 3)
                continue;
            const int entry = c.side * 1536 + (c.pawn / 8 - 1) * 256 + c.pawn % 8 * 64 + c.whiteKing;
            const auto byte = static_cast<unsigned char>(bytes[entry * 8 + 7 - c.blackKing / 8]);
            if (((byte >> (c.blackKing % 8)) & 1) != (c.expected != 0))
                fail("kpk.dat: " + reference::describe({c.side, c.whiteKing, c.pawn, c.blackKing}));
        }
    }
};

// Played in a child process, in a fresh temporary folder. Returns the exit
// status: 0 when every answer and the saved file were right.
int playScene(const std::vector<Case>& cases) {
    Scene scene{cases};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back([&scene, t] { scene.run(t); });
    for (std::thread& t : threads)
        t.join();
    scene.checkSavedFile();
    const int failures = scene.failures.load();
    if (failures != 0)
        std::fprintf(stderr, "%d wrong answers\n", failures);
    return failures == 0 ? 0 : 1;
}

TEST(Threads, FirstUseFromSixteenThreadsInFreshProcesses) {
    const std::vector<Case> cases = solvedPositions();
    for (int run = 1; run <= processCount; ++run) {
        SCOPED_TRACE("process " + std::to_string(run));
        TempDir dir;
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)  // std::exit, so that a sanitizer can still report
            std::exit(chdir(dir.path.c_str()) == 0 ? playScene(cases) : 127);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "the process was stopped by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0) << "wrong answers or a data race, see above";
        EXPECT_EQ(dir.entries(), (std::set<std::string>{"kpk.dat", "kpk_table.c"}));
    }
}

}  // namespace

