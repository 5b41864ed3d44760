// A program that forks: the child of a process that has the tables uses
// them, and a fork while another thread generates leaves the child neither a
// held lock nor half-made tables. Each test runs in a fresh process (ctest
// runs every test of this program on its own). A child that hangs is ended
// by an alarm, which the parent sees as a failure.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <kpk/kpk.h>

namespace {

constexpr unsigned childSeconds = 10;  // far longer than any child needs

// Ka2 Pg2 - Kb5, White to move: White mates in 55 plies.
kpk::Position longestPawnWin() {
    kpk::Position p;
    p.whiteKing = 8;
    p.blackKing = 33;
    p.menCount = 1;
    p.men[0] = kpk::Man{kpk::Piece::pawn, kpk::white, 14};
    return p;
}

// What a child checks: both tables answer right. 0 when they do.
int childProbes() {
    const kpk::Value d = kpk::probeValue(longestPawnWin());
    const bool right = kpkProbe(kpk::white, 0, 8, 63) == 1 && kpkGenerate() == kpk::kpkTableBytes &&
                       kpkSelfCheck() == 1 && d.result == 1 && d.dtm == 55;
    return right ? 0 : 1;
}

// Forks a child that runs childProbes; returns the child's pid. The child
// ends with _exit: exit's handlers (a sanitizer's leak check among them) may
// take locks that another thread of the parent held at the fork, such as a
// sanitizer allocator's, and would then wait for ever.
pid_t forkProber() {
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(childSeconds);
        _exit(childProbes());
    }
    return pid;
}

void expectChildSucceeded(pid_t pid) {
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the child was ended by signal " << WTERMSIG(status)
                                   << (WTERMSIG(status) == SIGALRM ? " (it hung)" : "");
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child got wrong answers";
}

TEST(Fork, ChildOfAProcessWithTablesProbes) {
    ASSERT_EQ(childProbes(), 0);
    expectChildSucceeded(forkProber());
}

TEST(Fork, ChildOfAProcessWithoutTablesGeneratesItsOwn) {
    expectChildSucceeded(forkProber());
    ASSERT_EQ(childProbes(), 0);
}

// Another thread generates the whole time: the first generation of the
// bitbase and of the pawn ending's depth tables, then kpkGenerate over and over (each call takes the generator's
// lock). The first fork waits until that thread runs its loop, past its
// start-up (which allocates), so every fork lands in the middle of some
// generation.
TEST(Fork, ForksWhileAnotherThreadGenerates) {
    constexpr int forks = 24;
    std::atomic<bool> done{false}, running{false};
    std::thread generator([&] {
        running = true;
        while (!done.load()) {
            kpk::probeValue(longestPawnWin());
            kpkGenerate();
        }
    });
    while (!running.load())
        std::this_thread::yield();
    for (int k = 0; k < forks; ++k) {
        SCOPED_TRACE("fork " + std::to_string(k));
        expectChildSucceeded(forkProber());
        if (HasFailure())
            break;
    }
    done = true;
    generator.join();
}

}  // namespace
