// Sixteen threads meet the bitbase and the depth tables at the same moment in
// a process that has used neither yet. Each starts with another entry point:
// a probe (kpkProbe, kpkProbeBoard, kpk_probe_board), kpkGenerate,
// kpkEnsureGenerated, kpkSave (two threads into one folder, two into folders
// of their own), kpkSelfCheck, valueByMoves, probeValue, probeStored or
// rankedMoves. Every answer, the bitbase's and the depth
// tables' win or loss, is compared with the independent solver. The scene is
// played in several fresh processes: the test, which never touches the tables
// itself, solves the positions once and forks a child for each.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bitbase/kpk.h"
#include "dtm/dtm.h"
#include "export/export.h"
#include "kpk_c.h"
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

// What a thread does first, before it probes its share of the positions.
enum class FirstUse {
    probe,
    generate,
    ensureGenerated,
    saveShared,  // into the folder of the process, beside another thread
    saveOwn,     // into a folder of its own (kpk_table.c still goes to the shared one)
    selfCheck,
    valueByMoves,
    probeValue,
    probeStored,
    rankedMoves,
};

constexpr FirstUse firstUses[threadCount] = {
    FirstUse::generate,         FirstUse::saveShared,          FirstUse::selfCheck,
    FirstUse::rankedMoves,      FirstUse::generate,            FirstUse::saveShared,
    FirstUse::ensureGenerated,  FirstUse::probeStored,         FirstUse::probe,
    FirstUse::saveOwn,          FirstUse::valueByMoves,        FirstUse::probe,
    FirstUse::generate,         FirstUse::saveOwn,             FirstUse::probeValue,
    FirstUse::probe,
};

// The folder of its own a saving thread writes kpk.dat into.
std::string ownFolder(int thread) { return "own" + std::to_string(thread); }

// Ka2 Pg2 - Kb5, White to move: White mates in 55 plies.
kpk::Position longestPawnWin() {
    kpk::Position p;
    p.whiteKing = 8;
    p.blackKing = 33;
    p.menCount = 1;
    p.men[0] = kpk::Man{kpk::Piece::pawn, kpk::white, 14};
    return p;
}

constexpr int probeWays = 6;

struct Scene {
    const std::vector<Case>& cases;
    std::atomic<int> arrived{0};
    std::atomic<int> failures{0};

    void fail(const std::string& what) {
        if (failures.fetch_add(1) < reportedMismatches)
            std::fprintf(stderr, "%s\n", what.c_str());
    }

    // The position's value, one of six ways: kpkProbe as it stands; as a
    // board position with a white pawn; with the colours swapped (squares
    // turned upside down, the other side to move); through the C name; and
    // the result of the depth tables, out of line and inlined.
    static int probe(const Case& c, std::size_t way) {
        constexpr int flip = 56;
        kpk::Position p;
        p.sideToMove = c.side;
        p.whiteKing = c.whiteKing;
        p.blackKing = c.blackKing;
        p.menCount = 1;
        p.men[0] = kpk::Man{kpk::Piece::pawn, kpk::white, c.pawn};
        switch (way) {
        case 0: return kpkProbe(c.side, c.whiteKing, c.pawn, c.blackKing);
        case 1: return kpkProbeBoard(c.side, 0, c.whiteKing, c.pawn, c.blackKing);
        case 2: return kpkProbeBoard(c.side ^ 1, 1, c.whiteKing ^ flip, c.pawn ^ flip, c.blackKing ^ flip);
        case 3: return kpk_probe_board(c.side, KPK_WHITE, c.whiteKing, c.pawn, c.blackKing);
        case 4: return kpk::probeValue(p).result;
        default: return kpk::probeStored(p).result;
        }
    }

    // Every thread probes its own stretch of the list, so that the threads
    // read different entries at the same time and every position is probed
    // once.
    void probeShare(int thread) {
        const std::size_t n = cases.size();
        const std::size_t first = n * static_cast<std::size_t>(thread) / threadCount;
        for (std::size_t k = first; k < n * static_cast<std::size_t>(thread + 1) / threadCount; ++k) {
            const Case& c = cases[k];
            const int probed = probe(c, k % probeWays);
            if (probed != c.expected)
                fail(reference::describe({c.side, c.whiteKing, c.pawn, c.blackKing}) +
                     ": probe " + std::to_string(probed) + " (way " + std::to_string(k % probeWays) +
                     "), solver " + std::to_string(c.expected));
        }
    }

    void run(int thread) {
        arrived.fetch_add(1);
        while (arrived.load() < threadCount)
            std::this_thread::yield();
        switch (firstUses[thread]) {
        case FirstUse::generate:
            if (kpkGenerate() != kpk::kpkTableBytes)
                fail("kpkGenerate returned another size");
            break;
        case FirstUse::ensureGenerated:
            kpkEnsureGenerated();
            break;
        case FirstUse::saveShared:  // kpkSave generates the tables itself if need be
            if (!kpkSave("kpk.dat"))
                fail("kpkSave failed");
            break;
        case FirstUse::saveOwn:
            if (!kpkSave((ownFolder(thread) + "/kpk.dat").c_str()))
                fail("kpkSave into " + ownFolder(thread) + " failed");
            break;
        case FirstUse::selfCheck:  // so does kpkSelfCheck
            if (!kpkSelfCheck())
                fail("kpkSelfCheck failed");
            break;
        case FirstUse::valueByMoves:
        case FirstUse::probeValue:
        case FirstUse::probeStored: {
            const kpk::Value d = firstUses[thread] == FirstUse::valueByMoves ? kpk::valueByMoves(longestPawnWin())
                                 : firstUses[thread] == FirstUse::probeValue ? kpk::probeValue(longestPawnWin())
                                                                             : kpk::probeStored(longestPawnWin());
            if (d.result != 1 || d.dtm != 55)
                fail("the first depth lookup gave " + std::to_string(d.result) + " in " +
                     std::to_string(d.dtm));
            break;
        }
        case FirstUse::rankedMoves: {
            kpk::RankedMove moves[kpk::maxMoves];
            const int n = kpk::rankedMoves(longestPawnWin(), moves);
            if (n == 0 || moves[0].after.result != -1 || moves[0].after.dtm != 54)
                fail("the first ranked moves do not start with a win in 55 plies");
            break;
        }
        case FirstUse::probe:
            break;
        }
        probeShare(thread);
    }

    // The saved raw file holds the solver's value of every legal position with
    // the pawn on the files a to d, in the layout the README gives: entry =
    // side * 1536 + (pawn rank - 1) * 256 + pawn file * 64 + white king, eight
    // bytes an entry, eighth rank first.
    void checkSavedFile(const std::string& path) {
        const std::string bytes = readFile(path);
        if (bytes.size() != static_cast<std::size_t>(kpk::kpkTableBytes)) {
            fail(path + " holds " + std::to_string(bytes.size()) + " bytes");
            return;
        }
        for (const Case& c : cases) {
            if (c.pawn % 8 > 3)
                continue;
            const int entry = c.side * 1536 + (c.pawn / 8 - 1) * 256 + c.pawn % 8 * 64 + c.whiteKing;
            const auto byte = static_cast<unsigned char>(bytes[entry * 8 + 7 - c.blackKing / 8]);
            if (((byte >> (c.blackKing % 8)) & 1) != (c.expected != 0))
                fail(path + ": " + reference::describe({c.side, c.whiteKing, c.pawn, c.blackKing}));
        }
    }
};

// Played in a child process, in a fresh temporary folder. Returns the exit
// status: 0 when every answer and the saved file were right.
int playScene(const std::vector<Case>& cases) {
    for (int t = 0; t < threadCount; ++t)
        if (firstUses[t] == FirstUse::saveOwn)
            std::filesystem::create_directory(ownFolder(t));
    Scene scene{cases};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back([&scene, t] { scene.run(t); });
    for (std::thread& t : threads)
        t.join();
    scene.checkSavedFile("kpk.dat");
    for (int t = 0; t < threadCount; ++t)
        if (firstUses[t] == FirstUse::saveOwn) {
            scene.checkSavedFile(ownFolder(t) + "/kpk.dat");
            std::filesystem::remove_all(ownFolder(t));
        }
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

