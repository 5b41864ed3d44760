// The first build of the tables in a fresh process, by the wall clock: what a
// program pays the first time, page faults and cold caches included.
//
//   kpk_dtm_first_use [threads [ENDING]]
//
// With no ending, every table (generateDepthTables); with one, such as KQvKR,
// that ending and the endings it needs. threads 0 is every core.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "dtm/dtm.h"

int main(int argc, char** argv) {
    const unsigned threads = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 1;
    int ending = -1;
    if (argc > 2)
        for (int e = 0; e < kpk::dtm::endingCount; ++e)
            if (kpk::dtm::endingName(kpk::dtm::endingInfo(e)) == std::string_view(argv[2]))
                ending = e;
    if (argc > 2 && ending < 0) {
        std::fprintf(stderr, "kpk_dtm_first_use: no ending %s (name it with the stronger side first)\n", argv[2]);
        return 2;
    }
    const auto t0 = std::chrono::steady_clock::now();
    if (ending < 0)
        kpk::generateDepthTables(threads);
    else
        kpk::dtm::buildEnding(ending, threads == 0 ? kpk::availableThreads() : threads);
    const auto t1 = std::chrono::steady_clock::now();
    std::printf("%s on %u thread%s: %.3f s\n", ending < 0 ? "every table" : argv[2], threads,
                threads == 1 ? "" : "s", std::chrono::duration<double>(t1 - t0).count());
}
