// Prints the README's table of every ending: for each side to move the legal
// positions, wins, draws and losses, and the longest wins by depth to mate
// and by DTZ with an example each, with the memory each ending's tables take
// and the time to build them on one thread (the endings they need built
// before, and not counted).
//
//   build/bench/dtm/kpk_ending_table

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "answers/stats.h"
#include "dtm/dtm.h"
#include "dtm/internal.h"

namespace {

double seconds[kpk::dtm::endingCount];

// Builds what e needs, then e alone on one thread, timed.
void buildTimed(int e) {
    if (kpk::dtm::endingTables[e].load() != nullptr)
        return;
    int needs[kpk::dtm::maxDependencies];
    const int count = kpk::dtm::dependencies(e, needs);
    for (int i = 0; i < count; ++i)
        buildTimed(needs[i]);
    const auto start = std::chrono::steady_clock::now();
    kpk::dtm::buildEnding(e, 1);
    seconds[e] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
    for (int e = 0; e < kpk::dtm::endingCount; ++e)
        buildTimed(e);
    std::printf("| ending | memory | build | to move | positions | wins | draws | losses | longest mate | example | longest DTZ | example |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    std::size_t total = 0;
    for (int e = 0; e < kpk::dtm::endingCount; ++e) {
        const std::string name(kpk::dtm::endingName(kpk::dtm::endingInfo(e)));
        kpk::probe::EndingName ending;
        if (!kpk::probe::readEndingName(name, ending))
            return 1;
        const kpk::probe::EndingStats s = kpk::probe::endingStats(ending);
        const std::size_t bytes = kpk::dtm::endingBytes(e);
        total += bytes;
        for (const int side : {kpk::white, kpk::black}) {
            const kpk::probe::SideStats& t = s.side[side];
            const std::string mate = t.longestMate < 0 ? "-" : std::to_string(t.longestMate);
            const std::string zeroing = t.longestMate < 0 ? "-" : std::to_string(t.longestZeroing);
            char built[32];
            std::snprintf(built, sizeof built, "%.0f ms", seconds[e] * 1000);
            std::printf("| %s | %s | %s | %s | %ld | %ld | %ld | %ld | %s | %s | %s | %s |\n",
                        side == kpk::white ? name.c_str() : "",
                        side == kpk::white ? (bytes >= 1024 * 1024 ? std::to_string(bytes / (1024 * 1024)) + " MB" : std::to_string(static_cast<double>(bytes) / 1024).substr(0, 5) + " KB").c_str() : "",
                        side == kpk::white ? built : "", side == kpk::white ? "White" : "Black", t.positions, t.wins, t.draws, t.losses,
                        mate.c_str(), t.longestMate < 0 ? "" : ("`" + t.longestMateFen + "`").c_str(),
                        zeroing.c_str(), t.longestMate < 0 ? "" : ("`" + t.longestZeroingFen + "`").c_str());
        }
    }
    std::printf("\nAll endings: %zu bytes\n", total);
}
