#pragma once

// The statistics of one ending, as tablebases publish them: for each side to
// move, the legal positions, wins, draws and losses, the histograms of depth
// to mate and DTZ, and the longest wins with an example each.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "position/position.h"

namespace kpk::probe {

// The men of an ending as named, such as "KRvKP": White's, then Black's.
struct EndingName {
    int count = 0;
    Man men[maxExtraMen];  // squares unused
};

// Reads a name such as "KQvKR", "KBNvK" or "KvKP" (at most four men, one
// king a side). False for anything else.
bool readEndingName(std::string_view text, EndingName& out);

struct SideStats {
    long positions = 0, wins = 0, draws = 0, losses = 0;
    std::vector<long> dtm;  // positions by plies, wins and losses
    std::vector<long> dtz;
    int longestMate = -1;    // plies of the longest win, -1 without one
    int longestZeroing = -1;
    std::string longestMateFen, longestZeroingFen;  // the first such position
};

struct EndingStats {
    std::string name;  // as written: "KRvKP"
    SideStats side[2];  // white to move, black to move
};

// Every legal position of the ending on the whole board, each counted once
// (two like men on a pair of squares are one position), its tables built
// and its positions counted on the given number of threads (0: every CPU
// the process may use). Throws BuildError when the tables cannot be built. The
// first positions are those with the lowest squares: side to move, white
// king, black king, then the men in the order of the name.
EndingStats endingStats(const EndingName& ending, unsigned threads = 0);

// The statistics as text, or as one JSON object and a newline.
std::string formatStats(const EndingStats& s, bool json);

}  // namespace kpk::probe
