// The straightforward generator run once in a fresh process, timed the way
// kpkgen times kpkGenerate: the yardstick for kpkgen's first report line.

#include <cstdio>
#include <ctime>

#include "baseline.h"

int main() {
    const std::clock_t t0 = std::clock();
    const int passes = baselineGenerate();
    const std::clock_t t1 = std::clock();
    std::printf("baselineGenerate CPU time [seconds]: %g\n",
                static_cast<double>(t1 - t0) / CLOCKS_PER_SEC);
    return passes > 0 ? 0 : 1;
}
