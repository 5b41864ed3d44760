// The first generateDepthTables() of a fresh process, timed by the
// processor clock the way kpkgen times the bitbase: what a program pays the
// first time it asks for a depth, page faults and cold caches included.

#include <cstdio>
#include <ctime>

#include "dtm/dtm.h"

int main() {
    const std::clock_t t0 = std::clock();
    kpk::generateDepthTables();
    const std::clock_t t1 = std::clock();
    std::printf("generateDepthTables CPU time [seconds]: %g\n",
                static_cast<double>(t1 - t0) / CLOCKS_PER_SEC);
}
