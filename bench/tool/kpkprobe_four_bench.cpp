// kpkprobe over four men: a file of a million legal positions drawn evenly
// from every ending of four men (four_men_fens.h), answered
//  - in this process by the program's own answer and JSON functions after
//    generateDepthTables(0) has built every table (the table time and the
//    answering time apart);
//  - by kpkprobe --json as a process, from the file to /dev/null: the whole
//    run (on the file read --repeat times over, so that the answers
//    outweigh the building of the tables), and a run on the file's first
//    thousand lines, which builds the same tables; their difference is the
//    answering alone, on every thread;
//  - by kpkprobe with one FEN argument, a cold process each time, for a
//    position without pawns (KQvKR) and one with pawns of both colours
//    (KPvKP), which builds its ending and those it leads to.
// Prints the median of the runs of each.
//
//   kpkprobe_four_bench [--runs N] [--count N] [--repeat N] [--write PATH]
//
// --write PATH only writes the file of positions to PATH and exits.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "answers/answer.h"
#include "answers/format.h"
#include "dtm/dtm.h"
#include "four_men_fens.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// One run of kpkprobe with the given arguments, its standard input from
// input (or /dev/null), its output to /dev/null; the wall time.
double runProgram(const std::vector<std::string>& args, const std::string& input) {
    const int in = open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
    const int out = open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0) {
        std::perror("kpkprobe_four_bench");
        std::exit(1);
    }
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in, 0);
        dup2(out, 1);
        std::vector<char*> argv = {const_cast<char*>(KPKPROBE_PATH)};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(KPKPROBE_PATH, argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double wall = secondsSince(start);
    close(in);
    close(out);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "kpkprobe_four_bench: kpkprobe failed (status %d)\n", status);
        std::exit(1);
    }
    return wall;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

bool writeFile(const std::string& path, std::string_view text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

// The program's answer and JSON text for every line of fens; returns the
// bytes written, so that nothing is optimised away.
std::size_t answerAll(std::string_view fens) {
    static kpk::probe::Answer answer;
    static char out[kpk::probe::maxAnswerLength];
    std::size_t bytes = 0;
    while (!fens.empty()) {
        const std::size_t nl = fens.find('\n');
        const std::string_view line = fens.substr(0, nl);
        fens.remove_prefix(nl == std::string_view::npos ? fens.size() : nl + 1);
        kpk::FenPosition f;
        if (kpk::readFen(line, f).problem != kpk::FenProblem::ok) {
            std::fprintf(stderr, "kpkprobe_four_bench: rejected %.*s\n", static_cast<int>(line.size()), line.data());
            std::exit(1);
        }
        kpk::probe::answer(f, answer);
        bytes += kpk::probe::formatJson(kpk::probe::Echo{line}, answer, out);
    }
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    std::size_t count = 1000000;
    int repeat = 4;
    std::string writeOnly;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--count") && i + 1 < argc)
            count = static_cast<std::size_t>(std::max(1000L, std::atol(argv[++i])));
        else if (!std::strcmp(argv[i], "--repeat") && i + 1 < argc)
            repeat = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--write") && i + 1 < argc)
            writeOnly = argv[++i];
        else {
            std::fprintf(stderr, "usage: kpkprobe_four_bench [--runs N] [--count N] [--repeat N] [--write PATH]\n");
            return 2;
        }
    }
    const std::string fens = kpkbench::fourMenFens(count);
    if (!writeOnly.empty()) {
        if (!writeFile(writeOnly, fens)) {
            std::perror(writeOnly.c_str());
            return 1;
        }
        std::printf("%zu positions written to %s\n", count, writeOnly.c_str());
        return 0;
    }

    char folder[] = "/tmp/kpkprobe-four-bench-XXXXXX";
    if (!mkdtemp(folder)) {
        std::perror("kpkprobe_four_bench");
        return 1;
    }
    const std::string all = std::string(folder) + "/four.fen";
    const std::string head = std::string(folder) + "/head.fen";
    std::size_t headEnd = 0;
    for (int i = 0; i < 1000; ++i)
        headEnd = fens.find('\n', headEnd) + 1;
    std::string repeated;
    for (int i = 0; i < repeat; ++i)
        repeated += fens;
    if (!writeFile(all, repeated) || !writeFile(head, std::string_view(fens).substr(0, headEnd))) {
        std::perror("kpkprobe_four_bench");
        return 1;
    }
    std::printf("positions: %zu (%zu bytes of FEN), drawn evenly from every ending of four men\n", count,
                fens.size());

    // Cold processes first, while this one holds no tables.
    const char* cold[][2] = {{"KQvKR", "8/8/8/8/2r5/8/2k5/K6Q w - - 0 1"},
                             {"KPvKP", "8/8/8/Pp6/8/8/2k5/K7 w - - 0 1"}};
    for (const auto& [ending, fen] : cold) {
        std::vector<double> t;
        for (int i = 0; i < runs; ++i)
            t.push_back(runProgram({fen}, ""));
        std::printf("kpkprobe '%s' (%s), cold: %.3f s wall (median of %d)\n", fen, ending, median(t), runs);
    }

    std::vector<double> whole, first;
    runProgram({"--json"}, all);  // the file into the page cache
    for (int i = 0; i < runs; ++i) {
        whole.push_back(runProgram({"--json"}, all));
        first.push_back(runProgram({"--json"}, head));
    }
    const double w = median(whole), h = median(first);
    const double answered = static_cast<double>(count) * repeat - 1000;
    std::printf("kpkprobe --json < %zu positions (%d times %zu) > /dev/null: %.3f s wall (median of %d)\n",
                count * static_cast<std::size_t>(repeat), repeat, count, w, runs);
    std::printf("kpkprobe --json < the first 1000 of them (the same tables built): %.3f s wall\n", h);
    std::printf("the difference, answering %.0f positions: %.3f s, %.0f ns a position, %.0f answers a second\n",
                answered, w - h, (w - h) * 1e9 / answered, answered / (w - h));

    auto start = Clock::now();
    kpk::generateDepthTables(0);
    const double tables = secondsSince(start);
    std::printf("in process: generateDepthTables(0): %.3f s wall\n", tables);
    std::vector<double> answering;
    std::size_t bytes = 0;
    for (int i = 0; i < runs; ++i) {
        start = Clock::now();
        bytes = answerAll(fens);
        answering.push_back(secondsSince(start));
    }
    const double a = median(answering);
    std::printf("in process, one thread: answer + formatJson over %zu positions: %.3f s (%.0f ns a position, "
                "%.0f answers a second, %zu bytes of JSON)\n",
                count, a, a * 1e9 / static_cast<double>(count), static_cast<double>(count) / a, bytes);

    std::remove(all.c_str());
    std::remove(head.c_str());
    rmdir(folder);
    return 0;
}
