// Solves every ending of up to four men and prints the time each took.
// Usage: kpk_reference_four_bench [threads] [ending...]

#include "four_solver.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace four = reference::four;

int main(int argc, char** argv) {
    if (argc > 1)
        four::setThreads(static_cast<unsigned>(std::atoi(argv[1])));
    std::vector<four::Ending> endings;
    for (int k = 2; k < argc; ++k) {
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
        const double s = std::chrono::duration<double>(clock::now() - t0).count();
        const four::Summary sum = four::summarize(e);
        std::printf("%-8s %6.2f s  legal %9ld  wins %9ld  draws %9ld  losses %9ld  dtm %3d  dtz %3d\n",
                    four::name(e).c_str(), s, sum.legal, sum.wins, sum.draws, sum.losses, sum.longestDtm,
                    sum.longestDtz);
    }
    std::printf("total %.2f s\n", std::chrono::duration<double>(clock::now() - start).count());
    return 0;
}
