// Generation, probe and export of the bitbase, with two yardsticks: the
// generator written straightforwardly, and a solver that classifies one
// position at a time by move generation.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "baseline.h"
#include "bitbase/kpk.h"
#include "export/export.h"
#include "reference/solver.h"

using namespace kpk;

namespace {

void clearTables() {
    std::memset(kpkWhiteToMove, 0, sizeof kpkWhiteToMove);
    std::memset(kpkBlackToMove, 0, sizeof kpkBlackToMove);
    std::memset(kpkTable, 0, sizeof kpkTable);
}

void GenerateFromEmpty(benchmark::State& state) {
    for (auto _ : state) {
        clearTables();
        benchmark::DoNotOptimize(kpkGenerate());
    }
}
BENCHMARK(GenerateFromEmpty)->Unit(benchmark::kMicrosecond);

void GenerateFinished(benchmark::State& state) {
    kpkGenerate();
    for (auto _ : state)
        benchmark::DoNotOptimize(kpkGenerate());
}
BENCHMARK(GenerateFinished)->Unit(benchmark::kMicrosecond);

void SelfCheck(benchmark::State& state) {
    kpkGenerate();
    for (auto _ : state)
        benchmark::DoNotOptimize(kpkSelfCheck());
}
BENCHMARK(SelfCheck)->Unit(benchmark::kMicrosecond);

void StraightforwardFromEmpty(benchmark::State& state) {
    for (auto _ : state) {
        std::memset(baselineWhiteToMove, 0, sizeof baselineWhiteToMove);
        std::memset(baselineBlackToMove, 0, sizeof baselineBlackToMove);
        benchmark::DoNotOptimize(baselineGenerate());
    }
    kpkGenerate();
    if (std::memcmp(baselineTable, kpkTable, sizeof kpkTable) != 0)
        state.SkipWithError("the straightforward generator built a different table");
}
BENCHMARK(StraightforwardFromEmpty)->Unit(benchmark::kMicrosecond);

void ReferenceSolverFullRules(benchmark::State& state) {
    for (auto _ : state) {
        const reference::Solution solution(reference::Rules::full);
        benchmark::DoNotOptimize(&solution);
    }
}
BENCHMARK(ReferenceSolverFullRules)->Unit(benchmark::kMillisecond);

// A fixed pseudo-random list of legal positions, both sides to move, pawns
// on all files.
struct ProbeCase {
    int side, whiteKing, pawn, blackKing;
};
std::vector<ProbeCase> probeCases() {
    std::vector<ProbeCase> cases;
    std::uint64_t x = 0x9e3779b97f4a7c15;
    while (cases.size() < 4096) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        const ProbeCase c{static_cast<int>(x & 1), static_cast<int>((x >> 1) & 63),
                          8 + static_cast<int>((x >> 7) % 48), static_cast<int>((x >> 13) & 63)};
        if (reference::isLegal({c.side, c.whiteKing, c.pawn, c.blackKing}))
            cases.push_back(c);
    }
    return cases;
}

// Reports the time of one probe.
void countProbes(benchmark::State& state, const std::vector<ProbeCase>& cases) {
    state.counters["per probe"] = benchmark::Counter(
        static_cast<double>(cases.size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void Probe(benchmark::State& state) {
    const std::vector<ProbeCase> cases = probeCases();
    kpkGenerate();
    for (auto _ : state) {
        int sum = 0;
        for (const ProbeCase& c : cases)
            sum += kpkProbe(c.side, c.whiteKing, c.pawn, c.blackKing);
        benchmark::DoNotOptimize(sum);
    }
    countProbes(state, cases);
}
BENCHMARK(Probe)->Unit(benchmark::kMicrosecond);

// The same lookups with no check that the table has been generated: the
// difference to Probe is what that check costs.
void ProbeWithoutGenerationCheck(benchmark::State& state) {
    const std::vector<ProbeCase> cases = probeCases();
    kpkGenerate();
    for (auto _ : state) {
        int sum = 0;
        for (const ProbeCase& c : cases) {
            const int mirror = fileOf(c.pawn) > fileD ? fileH : 0;
            const Bitboard entry =
                kpkTable[kpkTableEntry(c.side, c.whiteKing ^ mirror, c.pawn ^ mirror)];
            const int won = static_cast<int>((entry >> (c.blackKing ^ mirror)) & 1);
            sum += c.side == white ? won : -won;
        }
        benchmark::DoNotOptimize(sum);
    }
    countProbes(state, cases);
}
BENCHMARK(ProbeWithoutGenerationCheck)->Unit(benchmark::kMicrosecond);

void Save(benchmark::State& state) {
    kpkGenerate();
    char name[] = "/tmp/kpk-bench-XXXXXX";
    if (!mkdtemp(name)) {
        state.SkipWithError("cannot make a temporary folder");
        return;
    }
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(name);
    for (auto _ : state)
        if (!kpkSave("kpk.dat"))
            state.SkipWithError("kpkSave failed");
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(name);
}
BENCHMARK(Save)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
