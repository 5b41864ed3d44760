// kpkgen as a real process, in a folder of its own.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <regex>
#include <thread>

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

bool oldOrComplete(const std::filesystem::path& file, const std::string& old, const char* digest) {
    const std::string bytes = readFile(file);
    return bytes == old || md5Hex(bytes) == digest;
}

// Everything under root, relative to it: a folder as "name/", a link as
// "name -> what it points to".
std::set<std::string> tree(const std::filesystem::path& root) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        std::string name = e.path().lexically_relative(root).string();
        if (e.is_symlink())
            name += " -> " + std::filesystem::read_symlink(e.path()).string();
        else if (e.is_directory())
            name += "/";
        names.insert(name);
    }
    return names;
}

// The wall time of a whole run on this machine (the median of a few).
std::chrono::microseconds runTime() {
    using Clock = std::chrono::steady_clock;
    std::vector<Clock::duration> times;
    for (int i = 0; i < 5; ++i) {
        TempDir dir;
        const auto start = Clock::now();
        runKpkgen(dir.path);
        times.push_back(Clock::now() - start);
    }
    std::sort(times.begin(), times.end());
    return std::chrono::duration_cast<std::chrono::microseconds>(times[times.size() / 2]);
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
// report, both targets as they were (kpk.dat is not replaced while
// kpk_table.c fails) and no temporary left. A file grown past the size limit
// is a write error also when SIGXFSZ keeps its default action, which would
// end the process.
TEST(Kpkgen, ExportFailuresAreReportedAndLoseNothing) {
    const struct {
        const char* what;
        const char* directory;  // a folder standing where this file should go
        long fileSizeLimit;
        bool defaultFileSizeSignal;
        const char* stderrLine;
    } cases[] = {
        {"folder in place of kpk.dat", "kpk.dat", -1, false,
         "kpkgen: cannot write kpk.dat: Is a directory\n"},
        {"folder in place of kpk_table.c", "kpk_table.c", -1, false,
         "kpkgen: cannot write kpk_table.c: Is a directory\n"},
        {"writes fail part-way", nullptr, 100000, false,
         "kpkgen: cannot write kpk_table.c: File too large\n"},
        {"the raw file cannot be finished", nullptr, 20000, false,
         "kpkgen: cannot write kpk.dat: File too large\n"},
        {"writes fail part-way, SIGXFSZ at its default", nullptr, 100000, true,
         "kpkgen: cannot write kpk_table.c: File too large\n"},
        {"the raw file cannot be finished, SIGXFSZ at its default", nullptr, 20000, true,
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

        const RunResult run = runKpkgen(
            dir.path, {.fileSizeLimit = c.fileSizeLimit, .defaultFileSizeSignal = c.defaultFileSizeSignal});
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.exitStatus, 1);
        expectReport(run.out);
        EXPECT_EQ(run.err, c.stderrLine);
        EXPECT_EQ(dir.entries(), bothFiles);
        for (const auto& [name, bytes] : earlier) {
            if (c.directory && name == c.directory)
                EXPECT_TRUE(std::filesystem::is_empty(dir / name));
            else
                EXPECT_EQ(readFile(dir / name), bytes) << name;
        }
    }
}

// kpkgen ended by a signal at random moments of its run, a few hundred times.
// Each target is always its old contents or the complete new file. SIGTERM,
// SIGINT and SIGHUP leave the two in step (both old or both new: such a
// signal waits while the two files take their places) and nothing else
// behind: kpkgen removes its temporary names, then dies of the signal.
// SIGKILL may land between the two renames and leave a new kpk.dat beside an
// old kpk_table.c. It cannot be caught: it leaves a
// temporary when it lands between the moment a complete file gets its
// temporary name and its renaming over the target, a short moment of a run
// (about one kill in a hundred lands there). So after SIGKILL a leftover must
// be rare and a complete file.
TEST(Kpkgen, KilledRunsLeaveOldOrCompleteFilesAndNoTemporaries) {
    const std::string oldRaw = "an older table", oldSource = "an older source";
    const std::chrono::microseconds wholeRun = runTime();
    std::mt19937 random(std::random_device{}());
    constexpr int maxRuns = 100;  // for each signal
    constexpr int minRuns = 25;   // even when runs are slow, as in sanitizer builds
    constexpr auto budget = std::chrono::milliseconds(1500);
    const struct {
        const char* name;
        int signal;
    } signals[] = {{"SIGKILL", SIGKILL}, {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};

    for (const auto& sig : signals) {
        SCOPED_TRACE(sig.name);
        TempDir dir, captures;
        int runs = 0, killed = 0, leftovers = 0;
        // The signal comes after a random wait of up to range. On a busy
        // machine a wait can last much longer than asked, so the range adapts:
        // it shrinks after a run that ended first and grows after one the
        // signal ended, which keeps about half of the signals landing in a
        // run, spread over all of it.
        double range = static_cast<double>(wholeRun.count());
        const auto start = std::chrono::steady_clock::now();
        for (; runs < maxRuns && (runs < minRuns || std::chrono::steady_clock::now() - start < budget);
             ++runs) {
            writeFile(dir / "kpk.dat", oldRaw);
            writeFile(dir / "kpk_table.c", oldSource);
            const pid_t pid = startKpkgen(dir.path, captures.path, "run");
            std::uniform_real_distribution<double> delay(0, range);
            std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(delay(random))));
            kill(pid, sig.signal);
            const RunResult run = waitKpkgen(pid, captures.path, "run");
            if (run.signal == sig.signal) {
                ++killed;
                range = std::min(range * 1.1, 4.0 * static_cast<double>(wholeRun.count()));
            } else {  // the run was over before the signal came
                range *= 0.9;
                EXPECT_EQ(run.signal, 0) << "run " << runs;
                EXPECT_EQ(run.exitStatus, 0) << "run " << runs;
            }

            EXPECT_TRUE(oldOrComplete(dir / "kpk.dat", oldRaw, rawDigest)) << "after run " << runs;
            EXPECT_TRUE(oldOrComplete(dir / "kpk_table.c", oldSource, sourceDigest)) << "after run " << runs;
            if (sig.signal != SIGKILL) {
                EXPECT_EQ(readFile(dir / "kpk.dat") == oldRaw, readFile(dir / "kpk_table.c") == oldSource)
                    << "run " << runs << " left one file old and the other new";
            }
            for (const std::string& name : dir.entries()) {
                if (bothFiles.count(name))
                    continue;
                ++leftovers;
                EXPECT_EQ(sig.signal, SIGKILL) << name << " left by run " << runs;
                const std::string digest = md5Hex(readFile(dir / name));
                EXPECT_TRUE(digest == rawDigest || digest == sourceDigest)
                    << name << ", left by run " << runs << ", is not a complete file";
                std::filesystem::remove(dir / name);
            }
        }
        SCOPED_TRACE(std::to_string(runs) + " runs, " + std::to_string(killed) + " ended by the signal, " +
                     std::to_string(leftovers) + " temporaries left");
        // Many signals arrive while kpkgen is still at work; one SIGKILL in
        // ten may leave a temporary.
        EXPECT_GE(killed, runs / 4);
        EXPECT_LE(leftovers, std::max(3, runs / 10));
    }
}

// A signal that whoever starts kpkgen ignores (nohup, a background job of a
// shell) stays ignored: the run goes on to its end.
TEST(Kpkgen, SignalsIgnoredFromTheStartStayIgnored) {
    const std::chrono::microseconds wholeRun = runTime();
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        for (const auto wait : {std::chrono::microseconds(0), wholeRun / 3}) {
            TempDir dir, captures;
            const pid_t pid = startKpkgen(dir.path, captures.path, "run", {.ignoredSignals = {sig}});
            std::this_thread::sleep_for(wait);
            kill(pid, sig);
            const RunResult run = waitKpkgen(pid, captures.path, "run");
            EXPECT_EQ(run.signal, 0);
            EXPECT_EQ(run.exitStatus, 0);
            expectReport(run.out);
            EXPECT_EQ(dir.entries(), bothFiles);
            expectCompleteFiles(dir);
        }
    }
}

// A link in place of a target keeps being a link: the file at the end of the
// link chain is replaced, or created where the link dangles, as a plain write
// would. Its temporary goes in that file's folder; no temporary is left
// anywhere. A replaced file keeps its permission bits (0600 here); a new one
// gets 0666 less the umask (022 here).
TEST(Kpkgen, LinkedTargetsReplaceTheFileAtTheEndOfTheChain) {
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links;  // name, what it points to
        std::vector<std::string> folders;
        std::vector<std::string> oldFiles;
        std::string raw;  // where the two files must arrive
        std::string source;
    } cases[] = {
        {"kpk.dat links to another folder by its full path",
         {{"kpk.dat", "{dir}/elsewhere/table.bin"}}, {"elsewhere"}, {"elsewhere/table.bin"},
         "elsewhere/table.bin", "kpk_table.c"},
        {"a chain of relative links",
         {{"kpk.dat", "links/first"}, {"links/first", "second"}, {"links/second", "../data/kpk.dat"}},
         {"links", "data"}, {"data/kpk.dat"}, "data/kpk.dat", "kpk_table.c"},
        {"a dangling link", {{"kpk.dat", "data/new.dat"}}, {"data"}, {}, "data/new.dat", "kpk_table.c"},
        {"kpk_table.c links to another folder", {{"kpk_table.c", "sources/table.c"}}, {"sources"},
         {"sources/table.c", "kpk.dat"}, "kpk.dat", "sources/table.c"},
        {"both links, one of them dangling",
         {{"kpk.dat", "data/kpk.dat"}, {"kpk_table.c", "data/kpk_table.c"}}, {"data"}, {"data/kpk.dat"},
         "data/kpk.dat", "data/kpk_table.c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::set<std::string> expected;
        for (const auto& folder : c.folders) {
            std::filesystem::create_directory(dir / folder);
            expected.insert(folder + "/");
        }
        for (const auto& name : c.oldFiles) {
            writeFile(dir / name, "an older file");
            ASSERT_EQ(chmod((dir / name).c_str(), 0600), 0);
        }
        for (auto [name, to] : c.links) {
            if (to.rfind("{dir}", 0) == 0)
                to = dir.path.string() + to.substr(5);
            std::filesystem::create_symlink(to, dir / name);
            expected.insert(name + " -> " + to);
        }
        expected.insert(c.raw);
        expected.insert(c.source);

        const RunResult run = runKpkgen(dir.path, {.fileMask = 022});
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(tree(dir.path), expected);
        EXPECT_EQ(md5Hex(readFile(dir / c.raw)), rawDigest);
        EXPECT_EQ(md5Hex(readFile(dir / c.source)), sourceDigest);
        for (const auto& name : {c.raw, c.source}) {
            struct stat st {};
            ASSERT_EQ(lstat((dir / name).c_str(), &st), 0) << name;
            EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
            const bool existed = std::count(c.oldFiles.begin(), c.oldFiles.end(), name) > 0;
            EXPECT_EQ(st.st_mode & 0777, existed ? 0600u : 0644u) << name;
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
