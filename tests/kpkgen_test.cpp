// kpkgen as a real process, in a folder of its own.

#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "support/md5.h"
#include "support/process.h"

namespace {

constexpr char rawDigest[] = "20c64d27ac476cf5250de43c01139d95";
constexpr char sourceDigest[] = "b4ccd2cc95598a325b4c60c114d1737a";
const std::set<std::string> bothFiles = {"kpk.dat", "kpk_table.c"};

// The four report lines of a run whose checks pass.
void expectReport(const std::string& out) {
    const std::regex report(
        "kpkGenerate CPU time \\[seconds\\]: [0-9.e+-]+\n"
        "kpkTable size \\[bytes\\]: 24576\n"
        "kpkSelfCheck: OK\n"
        "kpkProbe 32/32: OK\n");
    EXPECT_TRUE(std::regex_match(out, report)) << out;
}

void expectCompleteFiles(const TempDir& dir) {
    EXPECT_EQ(md5Hex(readFile(dir / "kpk.dat")), rawDigest);
    EXPECT_EQ(md5Hex(readFile(dir / "kpk_table.c")), sourceDigest);
}

// Arguments are ignored: any of them gives the same run.
TEST(Kpkgen, ReportsChecksAndWritesBothFiles) {
    const std::vector<std::vector<std::string>> argumentLists = {{}, {"--help", "x"}, {"-o", "elsewhere"}};
    for (const auto& args : argumentLists) {
        SCOPED_TRACE(::testing::PrintToString(args));
        TempDir dir;
        const RunResult run = runKpkgen(dir.path, {.args = args});
        EXPECT_EQ(run.exitStatus, 0);
        expectReport(run.out);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(dir.entries(), bothFiles);
        expectCompleteFiles(dir);
    }
}

TEST(Kpkgen, RunAgainReplacesTheFilesWithTheSameBytes) {
    TempDir dir;
    writeFile(dir / "kpk.dat", "an older table");
    writeFile(dir / "kpk_table.c", "an older source");
    for (int run = 0; run < 2; ++run) {
        const RunResult result = runKpkgen(dir.path);
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(dir.entries(), bothFiles);
        expectCompleteFiles(dir);
    }
}

// A file that cannot be written: exit status 1, one line on stderr, the same
// report, and each target either as it was or complete; no temporary left.
TEST(Kpkgen, ExportFailuresAreReportedAndLoseNothing) {
    const struct {
        const char* what;
        const char* directory;  // a folder standing where this file should go
        long fileSizeLimit;
        const char* stderrLine;
    } cases[] = {
        {"folder in place of kpk.dat", "kpk.dat", -1, "kpkgen: cannot write kpk.dat: Is a directory\n"},
        {"folder in place of kpk_table.c", "kpk_table.c", -1,
         "kpkgen: cannot write kpk_table.c: Is a directory\n"},
        {"writes fail part-way", nullptr, 100000, "kpkgen: cannot write kpk_table.c: File too large\n"},
        {"the raw file cannot be finished", nullptr, 20000,
         "kpkgen: cannot write kpk.dat: File too large\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::map<std::string, std::string> earlier = {{"kpk.dat", "an older table"},
                                                            {"kpk_table.c", "an older source"}};
        for (const auto& [name, bytes] : earlier)
            writeFile(dir / name, bytes);
        if (c.directory) {
            std::filesystem::remove(dir / c.directory);
            std::filesystem::create_directory(dir / c.directory);
        }

        const RunResult run = runKpkgen(dir.path, {.fileSizeLimit = c.fileSizeLimit});
        EXPECT_EQ(run.exitStatus, 1);
        expectReport(run.out);
        EXPECT_EQ(run.err, c.stderrLine);
        EXPECT_EQ(dir.entries(), bothFiles);
        for (const auto& [name, bytes] : earlier) {
            if (c.directory && name == c.directory) {
                EXPECT_TRUE(std::filesystem::is_empty(dir / name));
                continue;
            }
            const std::string now = readFile(dir / name);
            const std::string digest = name == "kpk.dat" ? rawDigest : sourceDigest;
            EXPECT_TRUE(now == bytes || md5Hex(now) == digest) << name << " is neither old nor new";
        }
    }
}

TEST(Kpkgen, FullStandardOutputFailsTheRun) {
    TempDir dir;
    const RunResult run = runKpkgen(dir.path, {.stdoutPath = "/dev/full"});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err, "kpkgen: cannot write the report: No space left on device\n");
    EXPECT_EQ(dir.entries(), bothFiles);
    expectCompleteFiles(dir);
}

TEST(Kpkgen, RunsAtOnceInOneFolderLeaveCompleteFiles) {
    TempDir dir, captures;
    constexpr int runs = 8;
    std::vector<pid_t> pids;
    for (int i = 0; i < runs; ++i)
        pids.push_back(startKpkgen(dir.path, captures.path, "run" + std::to_string(i)));
    for (int i = 0; i < runs; ++i) {
        const RunResult run = waitKpkgen(pids[i], captures.path, "run" + std::to_string(i));
        EXPECT_EQ(run.exitStatus, 0) << "run " << i;
        EXPECT_EQ(run.err, "") << "run " << i;
        expectReport(run.out);
    }
    EXPECT_EQ(dir.entries(), bothFiles);
    expectCompleteFiles(dir);
}

}  // namespace
