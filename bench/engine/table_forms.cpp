// Every ending's tables in a fresh process, in either form, with or without
// a folder of table files: the wall time to have them all, and the memory
// the process holds then and held at most.
//
//   kpk_table_forms full|results [threads [folder]]
//
// With a folder, a first run builds and writes the files, and every later
// run maps them.

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "engine/engine.h"

namespace {

// The process's resident memory now, and how much of it is the page cache's
// (mapped files), in MB.
void residentMemory(double& all, double& files) {
    std::ifstream status("/proc/self/status");
    all = files = 0;
    for (std::string line; std::getline(status, line);) {
        long kb = 0;
        if (std::sscanf(line.c_str(), "VmRSS: %ld kB", &kb) == 1)
            all = static_cast<double>(kb) / 1024;
        if (std::sscanf(line.c_str(), "RssFile: %ld kB", &kb) == 1)
            files = static_cast<double>(kb) / 1024;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || (std::strcmp(argv[1], "full") != 0 && std::strcmp(argv[1], "results") != 0)) {
        std::fprintf(stderr, "usage: kpk_table_forms full|results [threads [folder]]\n");
        return 2;
    }
    const kpk::TableForm form = std::strcmp(argv[1], "full") == 0 ? kpk::TableForm::full : kpk::TableForm::results;
    const unsigned threads = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 0;
    if (argc > 3 && !kpk::useTableFolder(argv[3])) {
        std::perror(argv[3]);
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    kpk::prepareAllTables(threads, form);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double all = 0, files = 0;
    residentMemory(all, files);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const kpk::TableFileCounts c = kpk::tableFileCounts();
    std::printf("%s form: %.2f s; resident %.0f MB (%.0f MB of it mapped files), at most %.0f MB; "
                "files mapped %ld, written %ld, refused %ld\n",
                argv[1], seconds, all, files, static_cast<double>(usage.ru_maxrss) / 1024, c.mapped, c.written,
                c.refused);
}
