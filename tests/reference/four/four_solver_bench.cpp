// Solves every ending of up to four men (or the ones named) and prints the
// time each took, then the total; with --summary also each ending's totals.
// Usage: kpk_reference_four_bench [threads] [--summary] [ending...]

#include "four_solver.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace four = reference::four;

int main(int argc, char** argv) {
    int k = 1;
    if (k < argc && argv[k][0] != '-' && argv[k][0] != 'K')
        four::setThreads(static_cast<unsigned>(std::atoi(argv[k++])));
    bool summary = false;
    if (k < argc && std::string(argv[k]) == "--summary") {
        summary = true;
        ++k;
    }
    std::vector<four::Ending> endings;
    for (; k < argc; ++k) {
        four::Ending e;
        if (!four::parseEnding(argv[k], e)) {
            std::fprintf(stderr, "bad ending %s\n", argv[k]);
            return 2;
        }
        endings.push_back(e);
    }
    if (endings.empty())
        endings = four::allEndings();
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    for (const four::Ending& e : endings) {
        const auto t0 = clock::now();
        four::solve(e);
        std::printf("%-8s %6.2f s\n", four::name(e).c_str(),
                    std::chrono::duration<double>(clock::now() - t0).count());
    }
    std::printf("solved in %.2f s\n", std::chrono::duration<double>(clock::now() - start).count());
    if (!summary)
        return 0;
    for (const four::Ending& e : endings) {
        const four::Summary s = four::summarize(e);
        std::printf("%-8s legal %9ld  wins %9ld  draws %9ld  losses %9ld  longest mate %3d  longest zeroing %3d\n",
                    four::name(e).c_str(), s.legal, s.wins, s.draws, s.losses, s.longestDtm, s.longestDtz);
    }
    return 0;
}
