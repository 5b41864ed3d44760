// Building the depth tables from nothing, looking positions up in them, and
// ranking the moves of a position; beside them the bitbase probe for scale.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bitbase/kpk.h"
#include "dtm/dtm.h"
#include "dtm/internal.h"

using namespace kpk;

namespace {

// Enough positions that the branch predictor cannot learn them.
constexpr std::size_t caseCount = 65536;

struct Random {
    std::uint64_t x = 0x9e3779b97f4a7c15;
    std::uint64_t next() {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    }
};

// Legal positions in random order: every ending and colour (or only the pawn
// ending with a white pawn), either side to move.
std::vector<Position> randomPositions(bool pawnOnly) {
    std::vector<Position> cases;
    Random random;
    while (cases.size() < caseCount) {
        const std::uint64_t r = random.next();
        Position p;
        p.sideToMove = static_cast<Side>(r & 1);
        p.whiteKing = static_cast<Square>((r >> 1) & 63);
        p.blackKing = static_cast<Square>((r >> 7) & 63);
        p.pieceSquare = static_cast<Square>((r >> 13) & 63);
        p.pieceOwner = pawnOnly ? white : static_cast<Side>((r >> 19) & 1);
        p.piece = pawnOnly ? Piece::pawn : static_cast<Piece>((r >> 20) % 6);
        if (checkPosition(p) == PositionProblem::ok)
            cases.push_back(p);
    }
    return cases;
}

void countLookups(benchmark::State& state) {
    state.counters["per lookup"] =
        benchmark::Counter(static_cast<double>(caseCount),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void TablesFromNothing(benchmark::State& state) {
    for (auto _ : state) {
        dtm::resetDepthTables();
        generateDepthTables();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(TablesFromNothing)->Unit(benchmark::kMicrosecond);

// The share of TablesFromNothing that only clears the tables.
void ResetOnly(benchmark::State& state) {
    for (auto _ : state) {
        dtm::resetDepthTables();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(ResetOnly)->Unit(benchmark::kMicrosecond);

template <Dtm (*lookUpDepth)(const Position&)>
void lookUp(benchmark::State& state, const std::vector<Position>& cases) {
    generateDepthTables();
    for (auto _ : state) {
        int sum = 0;
        for (const Position& p : cases) {
            const Dtm d = lookUpDepth(p);
            sum += d.result + d.plies;
        }
        benchmark::DoNotOptimize(sum);
    }
    countLookups(state);
}

void DepthToMate(benchmark::State& state) { lookUp<depthToMate>(state, randomPositions(false)); }
BENCHMARK(DepthToMate)->Unit(benchmark::kMicrosecond);

// The inline form, as a search would call it.
void ProbeDepthToMate(benchmark::State& state) { lookUp<probeDepthToMate>(state, randomPositions(false)); }
BENCHMARK(ProbeDepthToMate)->Unit(benchmark::kMicrosecond);

void DepthToMatePawnEnding(benchmark::State& state) { lookUp<depthToMate>(state, randomPositions(true)); }
BENCHMARK(DepthToMatePawnEnding)->Unit(benchmark::kMicrosecond);

void ProbeDepthToMatePawnEnding(benchmark::State& state) {
    lookUp<probeDepthToMate>(state, randomPositions(true));
}
BENCHMARK(ProbeDepthToMatePawnEnding)->Unit(benchmark::kMicrosecond);

// The bitbase probe on the positions of DepthToMatePawnEnding.
void KpkProbe(benchmark::State& state) {
    const std::vector<Position> cases = randomPositions(true);
    kpkGenerate();
    for (auto _ : state) {
        int sum = 0;
        for (const Position& p : cases)
            sum += kpkProbe(p.sideToMove, p.whiteKing, p.pieceSquare, p.blackKing);
        benchmark::DoNotOptimize(sum);
    }
    countLookups(state);
}
BENCHMARK(KpkProbe)->Unit(benchmark::kMicrosecond);

// White: Ke3, Qc2; black: Kd6; white to move.
void RankedMoves(benchmark::State& state) {
    Position p;
    p.whiteKing = makeSquare(4, 2);
    p.blackKing = makeSquare(3, 5);
    p.piece = Piece::queen;
    p.pieceSquare = makeSquare(2, 1);
    generateDepthTables();
    RankedMove moves[maxMoves];
    for (auto _ : state) {
        benchmark::DoNotOptimize(rankedMoves(p, moves));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(RankedMoves)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
