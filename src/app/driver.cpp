#include "app/driver.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "bitbase/kpk.h"
#include "export/export.h"

void runGeneration() {
    const std::clock_t t0 = std::clock();
    const int size = kpkGenerate();
    const std::clock_t t1 = std::clock();
    std::printf("kpkGenerate CPU time [seconds]: %g\n",
                static_cast<double>(t1 - t0) / CLOCKS_PER_SEC);
    std::printf("kpkTable size [bytes]: %d\n", size);
}

int runSelfCheck() {
    const int ok = kpkSelfCheck();
    std::printf("kpkSelfCheck: %s\n", ok ? "OK" : "FAILED");
    return ok;
}

int kpkRunProbeTests(const ProbeTest* tests) {
    int total = 0;
    int matches = 0;
    for (const ProbeTest* t = tests; t->side >= 0; ++t) {
        ++total;
        matches += kpkProbe(t->side, t->whiteKing, t->pawn, t->blackKing) == t->expected;
    }
    std::printf("kpkProbe %d/%d: %s\n", matches, total, matches == total ? "OK" : "FAILED");
    return matches == total;
}

int runExport() {
    KpkSaveError error{};
    if (kpkSave(kpkDataFileName, &error))
        return 1;
    std::fprintf(stderr, "kpkgen: cannot write %s: %s\n", error.file, std::strerror(error.error));
    return 0;
}

int runStages(const ProbeTest* tests) {
    const int selfCheck = runSelfCheck();
    const int probes = kpkRunProbeTests(tests);
    const int saved = runExport();
    return selfCheck && probes && saved ? 0 : 1;
}

int runKpkgen() {
    runGeneration();
    int status = runStages();
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "kpkgen: cannot write the report: %s\n", std::strerror(errno));
        status = 1;
    }
    return status;
}
