// Times kpkprobe --json on every legal King and Pawn versus King position
// (the pawn of either colour, either side to move): whole runs of the
// program, start-up and table generation included, from a file of FENs to
// /dev/null (or to a file, with --to-file). Prints the median of the runs.
//
//   kpkprobe_bench [--runs N] [--to-file] [--keep PATH]

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "write_fens.h"

namespace {

// One run's cost as runOnce measures it: wall time spans fork to reaping, while the CPU time is
// the child's own, so the two can differ when the child waits or uses several threads.
struct Timing {
    double wall;  // seconds
    double cpu;   // user + system seconds of the child
};

// Runs the program once with its standard input and output redirected to the two files. A file
// that won't open, or a child that is killed or exits nonzero, ends the whole benchmark, so a
// returned Timing is from a completed run.
Timing runOnce(const std::string& input, const std::string& output) {
    const int in = open(input.c_str(), O_RDONLY);
    // Truncating on each run leaves only the last run's output in the file, which is the size main
    // reports.
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) {
        std::perror("kpkprobe_bench");
        std::exit(1);
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in, 0);
        dup2(out, 1);
        execl(KPKPROBE_PATH, KPKPROBE_PATH, "--json", static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit skips the exit handlers and stdio buffers copied from
        // the parent, and 127 makes the parent's status check fail.
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 gives the usage of this child alone, so earlier runs don't add to it.
    wait4(pid, &status, 0, &usage);
    const auto end = std::chrono::steady_clock::now();
    close(in);
    close(out);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "kpkprobe_bench: kpkprobe failed (status %d)\n", status);
        std::exit(1);
    }
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return {std::chrono::duration<double>(end - start).count(),
            seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    bool toFile = false;
    std::string keep;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--to-file"))
            toFile = true;
        else if (!std::strcmp(argv[i], "--keep") && i + 1 < argc)
            keep = argv[++i];
        else {
            std::fprintf(stderr, "usage: kpkprobe_bench [--runs N] [--to-file] [--keep PATH]\n");
            return 2;
        }
    }

    char folder[] = "/tmp/kpkprobe-bench-XXXXXX";
    if (!mkdtemp(folder)) {
        std::perror("kpkprobe_bench");
        return 1;
    }
    const std::string input = keep.empty() ? std::string(folder) + "/all.fen" : keep;
    const std::string output = toFile ? std::string(folder) + "/all.jsonl" : "/dev/null";
    const std::string fens = kpkbench::allPawnEndingFens();
    const double positions = static_cast<double>(std::count(fens.begin(), fens.end(), '\n'));
    if (FILE* f = std::fopen(input.c_str(), "wb")) {
        std::fwrite(fens.data(), 1, fens.size(), f);
        std::fclose(f);
    }

    std::vector<Timing> timings;
    runOnce(input, output);  // warm the page cache
    for (int i = 0; i < runs; ++i)
        timings.push_back(runOnce(input, output));
    std::sort(timings.begin(), timings.end(), [](const Timing& a, const Timing& b) { return a.wall < b.wall; });
    // The run with the middle wall time, so its CPU figure is that run's and not a median of its
    // own. With 4 runs this is index 2, the slower of the middle two.
    const Timing median = timings[timings.size() / 2];

    struct stat info {};
    // -1 means no size to print, as with /dev/null.
    const long long bytes = toFile && stat(output.c_str(), &info) == 0 ? info.st_size : -1;
    std::printf("positions: %.0f (%zu bytes of FEN)\n", positions, fens.size());
    std::printf("output: %s%s\n", output.c_str(),
                bytes >= 0 ? (" (" + std::to_string(bytes) + " bytes)").c_str() : "");
    std::printf("median of %d runs: %.3f s wall, %.3f s CPU\n", runs, median.wall, median.cpu);
    std::printf("positions a second: %.0f (wall), %.0f (CPU)\n", positions / median.wall,
                positions / median.cpu);

    // rmdir needs an empty folder, so the files go first; a --keep file stays.
    if (keep.empty())
        std::remove(input.c_str());
    if (toFile)
        std::remove(output.c_str());
    rmdir(folder);
    return 0;
}
