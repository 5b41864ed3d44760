// The first use of the bitbase and of the depth tables from a thread with a
// small stack: the generators keep their work in static storage and small
// rows on the stack. Each test runs in a fresh process (ctest runs every test
// of this program on its own), so its first call really generates. The stack
// is the program's own memory, filled with a pattern first, so that the test
// also reports how deep the first call went.

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include <kpk/kpk.h>

#include "support/sanitized.h"
#include "support/temp_dir.h"

namespace {

// Sanitizers give every frame red zones and keep their own state on the
// stack: a sanitized build gets a larger stack.
constexpr bool sanitized = kpk::support::sanitized;
constexpr std::size_t stackScale = sanitized ? 16 : 1;

constexpr std::size_t kilobyte = 1024;
constexpr unsigned char untouched = 0xa5;

struct Run {
    std::function<void()> work;
};

void* runWork(void* run) {
    static_cast<Run*>(run)->work();
    return nullptr;
}

// Runs work on a thread whose stack is bytes long, and returns how many bytes
// of it were used (the deepest byte that lost the pattern). Sanitizers keep
// their own books of a thread's stack, so there the C library allocates it
// and nothing is measured.
std::size_t runOnStack(std::size_t bytes, std::function<void()> work) {
    constexpr std::size_t page = 4096;
    unsigned char* stack = sanitized ? nullptr : static_cast<unsigned char*>(std::aligned_alloc(page, bytes));
    pthread_attr_t attr;
    EXPECT_EQ(pthread_attr_init(&attr), 0);
    if (stack != nullptr) {
        std::memset(stack, untouched, bytes);
        EXPECT_EQ(pthread_attr_setstack(&attr, stack, bytes), 0);
    } else {
        EXPECT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
    }
    Run run{std::move(work)};
    pthread_t thread;
    EXPECT_EQ(pthread_create(&thread, &attr, runWork, &run), 0);
    EXPECT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attr);
    if (stack == nullptr)
        return 0;
    // The stack grows down: the lowest changed byte marks the depth.
    std::size_t low = 0;
    while (low < bytes && stack[low] == untouched)
        ++low;
    std::free(stack);
    return bytes - low;
}

// The smallest stack a thread may have on x86-64 Linux.
constexpr std::size_t smallStack = 16 * kilobyte;

// What a thread that does nothing uses of its stack: the C library's thread
// block and thread-local storage sit at its top.
std::size_t idleUse() {
    return runOnStack(smallStack * stackScale, [] {});
}

TEST(SmallStack, FirstProbeGeneratesTheBitbase) {
    int won = 0, board = 0;
    const std::size_t used = runOnStack(smallStack * stackScale, [&] {
        won = kpkProbe(kpk::white, 0, 8, 63);                     // Ka1 Pa2 - Kh8: White wins
        board = kpkProbeBoard(kpk::black, kpk::white, 0, 8, 63);  // Black to move loses
    });
    EXPECT_EQ(won, 1);
    EXPECT_EQ(board, -1);
    EXPECT_EQ(kpkSelfCheck(), 1);
    std::printf("bitbase: %zu bytes of the thread's stack used, %zu by a thread that does nothing\n",
                used, idleUse());
}

TEST(SmallStack, FirstDepthLookupBuildsTheDepthTables) {
    kpk::Value d{};
    int moves = 0;
    const std::size_t used = runOnStack(smallStack * stackScale, [&] {
        kpk::Position p;  // Ka2 Pg2 - Kb5, White to move: mate in 55 plies
        p.whiteKing = 8;
        p.blackKing = 33;
        p.menCount = 1;
        p.men[0] = kpk::Man{kpk::Piece::pawn, kpk::white, 14};
        d = kpk::probeValue(p);
        kpk::RankedMove ranked[kpk::maxMoves];
        moves = kpk::rankedMoves(p, ranked);
    });
    EXPECT_EQ(d.result, 1);
    EXPECT_EQ(d.dtm, 55);
    EXPECT_GT(moves, 0);
    std::printf("depth tables: %zu bytes of the thread's stack used, %zu by a thread that does nothing\n",
                used, idleUse());
}

// kpkSave as the first use: it generates the bitbase and writes both files,
// with the table and its text kept off the stack.
TEST(SmallStack, FirstSaveGeneratesAndWritesBothFiles) {
    TempDir dir;
    const WorkingDirectory cd(dir.path);
    int saved = 0;
    const std::size_t used = runOnStack(smallStack * stackScale, [&] { saved = kpkSave("kpk.dat"); });
    EXPECT_EQ(saved, 1);
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"kpk.dat", "kpk_table.c"}));
    EXPECT_EQ(readFile(dir / "kpk.dat").size(), static_cast<std::size_t>(kpk::kpkTableBytes));
    std::printf("kpkSave: %zu bytes of the thread's stack used, %zu by a thread that does nothing\n",
                used, idleUse());
}

}  // namespace
