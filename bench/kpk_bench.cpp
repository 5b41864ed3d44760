// Generation, probe and export of the bitbase, with two yardsticks: the
// generator written straightforwardly, and a solver that classifies one
// position at a time by move generation.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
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

// The first probe of a process: it finds no tables and generates them.
void FirstProbe(benchmark::State& state) {
    for (auto _ : state) {
        clearTables();
        kpkGenerated = false;
        benchmark::DoNotOptimize(kpkProbe(white, 0, 8, 63));
    }
}
BENCHMARK(FirstProbe)->Unit(benchmark::kMicrosecond);

// Legal positions of both wings and both sides to move, drawn at random and
// probed in random order: 65,536 of them, more than a branch predictor can
// learn, so that a branch on the wing or the side would be mispredicted about
// half the time. Each benchmark reads its own compact copy (a quarter to half
// a megabyte, inside the level-2 cache): the four arguments of kpkProbe; the
// five of kpkProbeBoard, with the pawn of a random colour; or the word and
// bit that kpkProbe ends up reading, for the raw read.
constexpr std::size_t probeCaseCount = 65536;
struct ProbeArguments {
    std::int8_t side, whiteKing, pawn, blackKing;
};
struct BoardArguments {
    std::int8_t sideToMove, pawnColour, strongKing, pawn, weakKing;
};
struct RawRead {
    std::int16_t word;
    std::int16_t bit;
};
struct ProbeCases {
    std::vector<ProbeArguments> probe;
    std::vector<BoardArguments> board;
    std::vector<RawRead> raw;
};
const ProbeCases& probeCases() {
    static const ProbeCases cases = [] {
        ProbeCases list;
        std::uint64_t x = 0x9e3779b97f4a7c15;
        while (list.probe.size() < probeCaseCount) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            const int side = static_cast<int>(x & 1), wk = static_cast<int>((x >> 1) & 63);
            const int pawn = 8 + static_cast<int>((x >> 7) % 48), bk = static_cast<int>((x >> 13) & 63);
            if (!reference::isLegal({side, wk, pawn, bk}))
                continue;
            const auto small = [](int v) { return static_cast<std::int8_t>(v); };
            const int m = fileOf(pawn) > fileD ? fileH : 0;
            const int colour = static_cast<int>((x >> 20) & 1);
            const int flip = colour == black ? colourFlip : 0;
            list.probe.push_back({small(side), small(wk), small(pawn), small(bk)});
            list.board.push_back({small(side ^ colour), small(colour), small(wk ^ flip),
                                  small(pawn ^ flip), small(bk ^ flip)});
            list.raw.push_back({static_cast<std::int16_t>(kpkTableEntry(side, wk ^ m, pawn ^ m)),
                                static_cast<std::int16_t>(bk ^ m)});
        }
        return list;
    }();
    return cases;
}

// Reports the time of one probe; with repetitions, the fastest run next to
// the median, as the machine is shared.
void countProbes(benchmark::State& state) {
    state.counters["per probe"] = benchmark::Counter(
        static_cast<double>(probeCaseCount),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// Every probe is followed by a compiler barrier, so that the compiler cannot
// hoist the lazy-generation check (or anything else) out of the loop: each
// probe loads the flag and its arguments again, as a search would.
void Probe(benchmark::State& state) {
    const ProbeCases& cases = probeCases();
    kpkGenerate();
    for (auto _ : state) {
        int sum = 0;
        for (const ProbeArguments& c : cases.probe) {
            sum += kpkProbe(c.side, c.whiteKing, c.pawn, c.blackKing);
            benchmark::ClobberMemory();
        }
        benchmark::DoNotOptimize(sum);
    }
    countProbes(state);
}
BENCHMARK(Probe)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest);

// The same positions through kpkProbeBoard, half of them with a black pawn.
void ProbeBoard(benchmark::State& state) {
    const ProbeCases& cases = probeCases();
    kpkGenerate();
    for (auto _ : state) {
        int sum = 0;
        for (const BoardArguments& c : cases.board) {
            sum += kpkProbeBoard(c.sideToMove, c.pawnColour, c.strongKing, c.pawn, c.weakKing);
            benchmark::ClobberMemory();
        }
        benchmark::DoNotOptimize(sum);
    }
    countProbes(state);
}
BENCHMARK(ProbeBoard)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest);

// The floor: the same bits read through the word index and bit computed
// beforehand, with the same barrier.
void RawBitRead(benchmark::State& state) {
    const ProbeCases& cases = probeCases();
    kpkGenerate();
    for (auto _ : state) {
        int sum = 0;
        for (const RawRead& c : cases.raw) {
            sum += static_cast<int>((kpkTable[c.word] >> c.bit) & 1);
            benchmark::ClobberMemory();
        }
        benchmark::DoNotOptimize(sum);
    }
    countProbes(state);
}
BENCHMARK(RawBitRead)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest);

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
