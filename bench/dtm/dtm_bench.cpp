// Building the depth tables of the three-man endings from nothing, looking
// positions up in them, and ranking the moves of a position; beside them the
// first depth tables' three-man lookup, the yardstick of today's, and the
// bitbase probe for scale.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bitbase/kpk.h"
#include "dtm/dtm.h"
#include "dtm/internal.h"
#include "first_lookup.h"

using namespace kpk;

namespace {

// The two kings and, unless piece is none, one more man of owner on s.
Position threeMen(Side side, Square wk, Square bk, Piece piece, Side owner, Square s) {
    Position p;
    p.sideToMove = side;
    p.whiteKing = wk;
    p.blackKing = bk;
    if (piece != Piece::none) {
        p.menCount = 1;
        p.men[0] = Man{piece, owner, s};
    }
    return p;
}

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
        const Position p = threeMen(static_cast<Side>(r & 1), static_cast<Square>((r >> 1) & 63),
                                    static_cast<Square>((r >> 7) & 63),
                                    pawnOnly ? Piece::pawn : static_cast<Piece>((r >> 20) % 6),
                                    pawnOnly ? white : static_cast<Side>((r >> 19) & 1),
                                    static_cast<Square>((r >> 13) & 63));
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

// Builds every ending of up to three men: a probe of each builds it and
// the endings it leads to. Ke1 - Ke8 with the man on d4.
void buildThreeManEndings() {
    for (const Piece piece : {Piece::pawn, Piece::knight, Piece::bishop, Piece::rook, Piece::queen})
        for (const Side owner : {white, black})
            benchmark::DoNotOptimize(probeStored(threeMen(white, 4, 60, piece, owner, 27)));
}

void TablesFromNothing(benchmark::State& state) {
    for (auto _ : state) {
        dtm::resetDepthTables();
        buildThreeManEndings();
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

template <Value (*lookUpDepth)(const Position&)>
void lookUp(benchmark::State& state, const std::vector<Position>& cases) {
    buildThreeManEndings();
    for (auto _ : state) {
        int sum = 0;
        for (const Position& p : cases) {
            const Value d = lookUpDepth(p);
            sum += d.result + d.dtm + d.dtz;
        }
        benchmark::DoNotOptimize(sum);
    }
    countLookups(state);
}

void ProbeValue(benchmark::State& state) { lookUp<probeValue>(state, randomPositions(false)); }
BENCHMARK(ProbeValue)->Unit(benchmark::kMicrosecond);

// The inline form, as a search would call it.
void ProbeStored(benchmark::State& state) { lookUp<probeStored>(state, randomPositions(false)); }
BENCHMARK(ProbeStored)->Unit(benchmark::kMicrosecond);

void ProbeValuePawnEnding(benchmark::State& state) { lookUp<probeValue>(state, randomPositions(true)); }
BENCHMARK(ProbeValuePawnEnding)->Unit(benchmark::kMicrosecond);

void ProbeStoredPawnEnding(benchmark::State& state) { lookUp<probeStored>(state, randomPositions(true)); }
BENCHMARK(ProbeStoredPawnEnding)->Unit(benchmark::kMicrosecond);

// The first depth tables' one static table, filled from today's once: each
// three-man position's depth-to-mate byte at its place there.
std::uint8_t firstTable[firstlookup::tableBytes];

void fillFirstTable() {
    static bool filled = false;
    if (filled)
        return;
    filled = true;
    buildThreeManEndings();
    for (const Side side : {white, black})
        for (Square wk = 0; wk < squareCount; ++wk)
            for (Square bk = 0; bk < squareCount; ++bk)
                for (int kind = 0; kind < firstlookup::pieceKinds; ++kind)
                    for (const Side owner : {white, black})
                        for (Square s = 0; s < squareCount; ++s) {
                            const Position p = threeMen(side, wk, bk, static_cast<Piece>(kind), owner, s);
                            if (checkPosition(p) == PositionProblem::ok)
                                firstTable[firstlookup::placeOf(firstlookup::threeMenOf(p))] = dtm::storedBytes(p)[0];
                        }
}

void firstLookUp(benchmark::State& state, const std::vector<Position>& positions) {
    fillFirstTable();
    std::vector<firstlookup::ThreeMen> cases;
    for (const Position& p : positions)
        cases.push_back(firstlookup::threeMenOf(p));
    for (auto _ : state) {
        int sum = 0;
        for (const firstlookup::ThreeMen& p : cases) {
            const Value d = dtm::valueOfBytes(firstTable[firstlookup::placeOf(p)], 0);
            sum += d.result + d.dtm;
        }
        benchmark::DoNotOptimize(sum);
    }
    countLookups(state);
}

// The first tables' lookup on the positions of ProbeStored, and of
// ProbeStoredPawnEnding.
void FirstLookup(benchmark::State& state) { firstLookUp(state, randomPositions(false)); }
BENCHMARK(FirstLookup)->Unit(benchmark::kMicrosecond);

void FirstLookupPawnEnding(benchmark::State& state) { firstLookUp(state, randomPositions(true)); }
BENCHMARK(FirstLookupPawnEnding)->Unit(benchmark::kMicrosecond);

// The bitbase probe on the positions of ProbeValuePawnEnding.
void KpkProbe(benchmark::State& state) {
    const std::vector<Position> cases = randomPositions(true);
    kpkGenerate();
    for (auto _ : state) {
        int sum = 0;
        for (const Position& p : cases)
            sum += kpkProbe(p.sideToMove, p.whiteKing, p.men[0].square, p.blackKing);
        benchmark::DoNotOptimize(sum);
    }
    countLookups(state);
}
BENCHMARK(KpkProbe)->Unit(benchmark::kMicrosecond);

// White: Ke3, Qc2; black: Kd6; white to move.
void RankedMoves(benchmark::State& state) {
    const Position p = threeMen(white, makeSquare(4, 2), makeSquare(3, 5), Piece::queen, white, makeSquare(2, 1));
    buildThreeManEndings();
    RankedMove moves[maxMoves];
    for (auto _ : state) {
        benchmark::DoNotOptimize(rankedMoves(p, moves));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(RankedMoves)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
