// A cold kpkprobe answer about one King and Pawn versus King position, beside
// its yardstick: fresh processes, taken in turns so that a moment of load
// falls on each alike, of
//  - write_two_files, the least a program that writes two small files
//    takes (bench/write_two_files.cpp);
//  - kpkprobe on the bare kings, whose one table is tiny: the program's
//    start and exit;
//  - kpkprobe on King and Pawn versus King, on every core and on one thread,
//    which builds that ending and the four it promotes into;
// and, in fresh processes of its own, the build of each of those endings on
// one thread, in the order of what needs what. Prints medians.
//
//   kpkprobe_cold_bench [--runs N]

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dtm/dtm.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The wall time of one run of program with args, in folder, its output to
// /dev/null. Started as hyperfine starts a program (posix_spawn), so that
// the start costs the least it can.
double runProgram(const char* program, const std::vector<const char*>& args, const char* folder) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, folder);
    std::vector<char*> argv = {const_cast<char*>(program)};
    for (const char* a : args)
        argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    const auto start = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ);
    int status = 0;
    if (spawned == 0)
        waitpid(pid, &status, 0);
    const double wall = secondsSince(start);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "kpkprobe_cold_bench: %s failed (status %d)\n", program, status);
        std::exit(1);
    }
    return wall;
}

// The endings a King and Pawn versus King answer builds, those it needs
// first.
constexpr const char* kpkNeeds[] = {"KvK", "KNvK", "KBvK", "KRvK", "KQvK", "KPvK"};
constexpr int kpkNeedCount = sizeof kpkNeeds / sizeof kpkNeeds[0];

int endingNamed(const char* name) {
    for (int e = 0; e < kpk::dtm::endingCount; ++e)
        if (kpk::dtm::endingName(kpk::dtm::endingInfo(e)) == name)
            return e;
    std::fprintf(stderr, "kpkprobe_cold_bench: no ending %s\n", name);
    std::exit(1);
}

// In a fresh process (a child of this one, which builds nothing itself):
// the seconds each ending takes to build on one thread, in order.
std::vector<double> buildTimes() {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        std::perror("kpkprobe_cold_bench");
        std::exit(1);
    }
    const pid_t pid = fork();
    if (pid == 0) {
        double times[kpkNeedCount];
        for (int i = 0; i < kpkNeedCount; ++i) {
            const auto start = Clock::now();
            kpk::dtm::buildEnding(endingNamed(kpkNeeds[i]), 1);
            times[i] = secondsSince(start);
        }
        const bool written = write(pipeEnds[1], times, sizeof times) == static_cast<ssize_t>(sizeof times);
        _exit(written ? 0 : 1);
    }
    close(pipeEnds[1]);
    double times[kpkNeedCount] = {};
    const bool read = ::read(pipeEnds[0], times, sizeof times) == static_cast<ssize_t>(sizeof times);
    close(pipeEnds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!read || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "kpkprobe_cold_bench: the build failed\n");
        std::exit(1);
    }
    return {times, times + kpkNeedCount};
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 50;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: kpkprobe_cold_bench [--runs N]\n");
            return 2;
        }
    }
    char folder[] = "/tmp/kpkprobe-cold-bench-XXXXXX";
    if (!mkdtemp(folder)) {
        std::perror("kpkprobe_cold_bench");
        return 1;
    }
    constexpr const char* kpkFen = "8/8/8/8/8/4k3/4P3/4K3 w - - 0 1";
    constexpr const char* kingsFen = "8/8/8/8/8/4k3/8/4K3 w - - 0 1";
    struct Case {
        const char* what;
        const char* program;
        std::vector<const char*> args;
        std::vector<double> times;
    };
    std::vector<Case> cases = {
        {"write_two_files", WRITE_TWO_FILES_PATH, {}, {}},
        {"kpkprobe --json, the bare kings", KPKPROBE_PATH, {"--json", kingsFen}, {}},
        {"kpkprobe --json, King and Pawn versus King, every core", KPKPROBE_PATH, {"--json", kpkFen}, {}},
        {"kpkprobe --json --threads 1, King and Pawn versus King", KPKPROBE_PATH, {"--json", "--threads", "1", kpkFen}, {}},
    };
    for (Case& c : cases)
        runProgram(c.program, c.args, folder);  // the programs into the page cache
    for (int i = 0; i < runs; ++i)
        for (Case& c : cases)
            c.times.push_back(runProgram(c.program, c.args, folder));
    const double yardstick = median(cases[0].times);
    std::printf("fresh processes, median of %d runs each, taken in turns (%s):\n", runs, kpkFen);
    for (const Case& c : cases)
        std::printf("  %-56s %6.2f ms  %5.2f times write_two_files\n", c.what, median(c.times) * 1e3,
                    median(c.times) / yardstick);

    std::vector<std::vector<double>> builds(kpkNeedCount);
    for (int i = 0; i < std::min(runs, 20); ++i) {
        const std::vector<double> t = buildTimes();
        for (int e = 0; e < kpkNeedCount; ++e)
            builds[static_cast<std::size_t>(e)].push_back(t[static_cast<std::size_t>(e)]);
    }
    std::printf("the endings of that answer built on one thread in a fresh process, median of %d:\n",
                std::min(runs, 20));
    double total = 0;
    for (int e = 0; e < kpkNeedCount; ++e) {
        const double t = median(builds[static_cast<std::size_t>(e)]);
        total += t;
        std::printf("  %-5s %6.2f ms\n", kpkNeeds[e], t * 1e3);
    }
    std::printf("  all   %6.2f ms\n", total * 1e3);

    for (const char* name : {"two_files_1.dat", "two_files_2.c"})
        std::remove((std::string(folder) + "/" + name).c_str());
    rmdir(folder);
    return 0;
}
