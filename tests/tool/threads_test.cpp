// kpkprobe answering many inputs on several threads, as a process: the
// answers keep the order of the inputs. Run under ThreadSanitizer too.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "probe_process.h"

namespace {

constexpr const char* goodFen = "8/8/8/8/8/8/4P3/4K2k w - - 0 1";
constexpr const char* drawnFen = "8/8/8/4k3/8/8/4P3/4K3 w - - 0 1";

// The text kpkprobe writes on both streams (one file) for input, with args.
std::string bothStreams(const std::vector<std::string>& args, const std::string& input, int& exitStatus) {
    TempDir dir;
    writeFile(dir / "in", input);
    const int in = openFile(dir / "in", O_RDONLY);
    const int both = openFile(dir / "both", O_WRONLY | O_CREAT | O_TRUNC);
    ProbeResult r;
    waitProbe(startProbe(args, in, both, both), r);
    close(in);
    close(both);
    exitStatus = r.exitStatus;
    return readFile(dir / "both");
}

}  // namespace

// Inputs are answered side by side on several threads, in batches: the
// answers, and the rejections on standard error, still come in input order,
// also across batches and where an ending is first met (and built) in the
// middle of one. Each line's expected text is its own run's.
TEST(KpkprobeThreads, ManyInputsKeepTheirOrder) {
    const std::vector<std::string> kinds = {goodFen, drawnFen, "8/8/8/8/8/8/1Rk5/K7 b - - 0 1",
                                            "8/8/8/8/8/8/8/8 w - - 0 1", "8/8/8/8/2n5/8/1Rk5/K7 w - - 0 1",
                                            "8/8/8/8/8/8/4P3/4K2k x - - 0 1", "8/8/8/8/8/3k4/8/3K1Q2 w - - 0 1"};
    std::mt19937 random(7);
    std::vector<std::size_t> order;
    for (int i = 0; i < 5000; ++i)
        order.push_back(random() % kinds.size());
    // The four-man ending first appears after the first batch.
    std::replace(order.begin(), order.begin() + 3000, std::size_t{4}, std::size_t{0});
    std::string input;
    for (const std::size_t k : order)
        input += kinds[k] + "\n";
    for (const bool json : {true, false}) {
        SCOPED_TRACE(json ? "--json" : "text");
        const std::vector<std::string> mode = json ? std::vector<std::string>{"--json"} : std::vector<std::string>{};
        std::string expected;
        std::vector<std::string> alone;
        int status = 0;
        for (const std::string& fen : kinds)
            alone.push_back(bothStreams(mode, fen + "\n", status));
        for (const std::size_t k : order)
            expected += alone[k];
        std::vector<std::string> args = mode;
        args.insert(args.end(), {"--threads", "3"});
        const std::string all = bothStreams(args, input, status);
        EXPECT_EQ(status, 2);
        EXPECT_TRUE(all == expected);
    }
}

