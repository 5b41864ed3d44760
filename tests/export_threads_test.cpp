// kpkSave from several threads at once, to one shared target and to targets
// of their own: every save succeeds and every file ends up complete.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "export/export.h"
#include "support/md5.h"
#include "support/temp_dir.h"
#include "tables.h"

namespace {

// Every .dat file must match this digest, whichever thread saved it last; kpk_table.c has the one
// below.
constexpr char rawDigest[] = "20c64d27ac476cf5250de43c01139d95";
constexpr char sourceDigest[] = "b4ccd2cc95598a325b4c60c114d1737a";

TEST(SaveThreads, SavesAtOnceLeaveOnlyCompleteFiles) {
    kpkGenerate();
    TempDir dir;
    // The working directory belongs to the whole process, so it is set before the first thread
    // starts; the relative names the threads save to depend on it.
    const WorkingDirectory cd(dir.path);
    constexpr int threads = 8;
    constexpr int rounds = 10;
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([t, &failures] {
            const std::string own = "thread" + std::to_string(t) + ".dat";
            for (int r = 0; r < rounds; ++r) {
                // Any result but 1 adds one to the sum, which is atomic because all eight threads
                // add to it.
                failures += kpkSave("kpk.dat") != 1;
                failures += kpkSave(own.c_str()) != 1;
            }
        });
    for (auto& w : workers)
        w.join();

    EXPECT_EQ(failures, 0);
    std::set<std::string> expected = {"kpk.dat", "kpk_table.c"};
    for (int t = 0; t < threads; ++t)
        expected.insert("thread" + std::to_string(t) + ".dat");
    // The names must match exactly: eight thread files, kpk.dat and kpk_table.c, so a leftover
    // temporary would fail here.
    EXPECT_EQ(dir.entries(), expected);
    for (const auto& name : expected)
        EXPECT_EQ(md5Hex(readFile(dir / name)), name == "kpk_table.c" ? sourceDigest : rawDigest) << name;
}

}  // namespace
