// Prints the README's table of every ending: for each side to move the legal
// positions, wins, draws and losses, and the longest wins by depth to mate
// and by DTZ with an example each, with the memory each ending's tables take.
//
//   build/bench/dtm/kpk_ending_table [threads]

#include <cstdio>
#include <cstdlib>
#include <string>

#include "answers/stats.h"
#include "dtm/dtm.h"

int main(int argc, char** argv) {
    const unsigned threads = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 0;
    kpk::generateDepthTables(threads);
    std::printf("| ending | memory | to move | positions | wins | draws | losses | longest mate | example | longest DTZ | example |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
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
            std::printf("| %s | %s | %s | %ld | %ld | %ld | %ld | %s | %s | %s | %s |\n",
                        side == kpk::white ? name.c_str() : "",
                        side == kpk::white ? (bytes >= 1024 * 1024 ? std::to_string(bytes / (1024 * 1024)) + " MB" : std::to_string(static_cast<double>(bytes) / 1024).substr(0, 5) + " KB").c_str() : "",
                        side == kpk::white ? "White" : "Black", t.positions, t.wins, t.draws, t.losses,
                        mate.c_str(), t.longestMate < 0 ? "" : ("`" + t.longestMateFen + "`").c_str(),
                        zeroing.c_str(), t.longestMate < 0 ? "" : ("`" + t.longestZeroingFen + "`").c_str());
        }
    }
    std::printf("\nAll endings: %zu bytes\n", total);
}
