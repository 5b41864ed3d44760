#include "app/driver.h"

#include <signal.h>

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

namespace {

// The signals that end a run early: the named temporaries go, then the
// signal ends the process as it would have without the handler.
constexpr int endingSignals[] = {SIGTERM, SIGINT, SIGHUP};

void endOnSignal(int sig) {
    kpkDiscardTemporaries();
    // The handler was reset to the default on entry; the signal stays blocked
    // until the handler lets it through.
    raise(sig);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    _exit(1);  // not reached
}

}  // namespace

void installSignalHandlers() {
    // An oversized file is a write error (EFBIG), not the end of the run.
    signal(SIGXFSZ, SIG_IGN);

    struct sigaction action {};
    action.sa_handler = endOnSignal;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int s : endingSignals)
        sigaddset(&action.sa_mask, s);
    for (int s : endingSignals) {
        struct sigaction previous {};
        // A signal ignored by whoever started kpkgen (nohup) stays ignored.
        if (sigaction(s, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN)
            sigaction(s, &action, nullptr);
    }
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
