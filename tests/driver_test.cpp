/*
 * Checks the text and the results of the driver's probe stage and of the full run of stages. Probe
 * lists, right and deliberately wrong, go through a helper that captures standard output, so the
 * printed count and the returned verdict are compared together. The last test crosses both checks,
 * each passing or failing, in a fresh directory per case.
 */
#include <gtest/gtest.h>

#include <optional>

#include "app/driver.h"
#include "support/temp_dir.h"
#include "tables.h"

namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// Ends a probe list and is not counted itself: a list holding nothing else reports 0/0.
constexpr ProbeTest endOfList = {-1, 0, 0, 0, 0};

std::string probeStageOutput(const ProbeTest* tests, int& result) {
    CaptureStdout();
    result = kpkRunProbeTests(tests);
    return GetCapturedStdout();
}

TEST(ProbeStage, BuiltInListAllMatch) {
    kpkGenerate();
    int result = 0;
    EXPECT_EQ(probeStageOutput(probeTests, result), "kpkProbe 32/32: OK\n");
    EXPECT_EQ(result, 1);
}

TEST(ProbeStage, AWrongExpectationLowersTheCountAndTheRestAreStillProbed) {
    kpkGenerate();
    const ProbeTest tests[] = {
        {white, sq("a1"), sq("a2"), sq("a8"), 1},  // really a draw
        {white, sq("a1"), sq("a2"), sq("h8"), 1},
        {black, sq("a1"), sq("a2"), sq("h8"), -1},
        endOfList,
    };
    // Starts at the opposite of the expected verdict, so a result that was never written would
    // fail the test.
    int result = 1;
    EXPECT_EQ(probeStageOutput(tests, result), "kpkProbe 2/3: FAILED\n");
    EXPECT_EQ(result, 0);
}

TEST(ProbeStage, EmptyListPasses) {
    const ProbeTest tests[] = {endOfList};
    int result = 0;
    EXPECT_EQ(probeStageOutput(tests, result), "kpkProbe 0/0: OK\n");
    EXPECT_EQ(result, 1);
}

// Every combination of the two checks: the exit status, and every stage runs.
TEST(Stages, ExitStatusOfTheChecks) {
    kpkGenerate();
    const ProbeTest wrongList[] = {{white, sq("a1"), sq("a2"), sq("a8"), 1}, endOfList};
    // The exit status is 0 only when both checks pass; two failures still give 1, not a sum.
    const struct {
        bool selfCheckPasses;
        bool probesPass;
        int exitStatus;
    } cases[] = {{true, true, 0}, {false, true, 1}, {true, false, 1}, {false, false, 1}};

    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("self-check ") + (c.selfCheckPasses ? "passes" : "fails") +
                     ", probes " + (c.probesPass ? "pass" : "fail"));
        TempDir dir;
        const WorkingDirectory cd(dir.path);
        std::optional<FlippedBit> flip;
        if (!c.selfCheckPasses)  // a legal placement the probes do not read
            flip.emplace(kpkWhiteToMove, kpkIndex(sq("e1"), sq("b3")), sq("g6"));

        CaptureStdout();
        const int status = runStages(c.probesPass ? probeTests : wrongList);
        const std::string out = GetCapturedStdout();

        EXPECT_EQ(status, c.exitStatus);
        EXPECT_EQ(out, std::string("kpkSelfCheck: ") + (c.selfCheckPasses ? "OK" : "FAILED") +
                           "\n" + (c.probesPass ? "kpkProbe 32/32: OK\n" : "kpkProbe 0/1: FAILED\n"));
        // Both files must exist after a failed check too, and nothing else may be left in the
        // directory.
        EXPECT_EQ(dir.entries(), (std::set<std::string>{"kpk.dat", "kpk_table.c"}));
    }
}

}  // namespace
