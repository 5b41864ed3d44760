// The engine probe on random legal positions of four men, every ending
// alike, once generateDepthTables has built every table, one position a
// call and many; beside it probeStored, the inlined lookup, on the same
// positions, the C probe, the probe that never builds and the results
// form's; a probe's own work, its tables' lines in the caches; the
// conversion of the boards alone, over a few positions and over all; and
// the yardstick, a random byte read of a buffer as large as every table.
// The counter "per probe" is the time of one probe (or read).
//
//   kpk_engine_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <new>
#include <vector>

#include "dtm/dtm.h"
#include "dtm/ending.h"
#include "dtm/memory.h"
#include "engine/engine.h"
#include "kpk_c.h"

using namespace kpk;

namespace {

// Enough positions that neither the caches nor the branch predictor hold
// them: spread over every table.
constexpr std::size_t caseCount = 1 << 20;

struct Random {
    std::uint64_t x = 0x9e3779b97f4a7c15;
    std::uint64_t next() {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    }
};

Bitboard& boardOf(Bitboards& b, Piece piece) {
    switch (piece) {
    case Piece::pawn: return b.pawns;
    case Piece::knight: return b.knights;
    case Piece::bishop: return b.bishops;
    case Piece::rook: return b.rooks;
    case Piece::queen: return b.queens;
    case Piece::none: break;
    }
    return b.kings;
}

Bitboards boardsOf(const Position& p) {
    Bitboards b;
    b.whiteMen = bit(p.whiteKing);
    b.blackMen = bit(p.blackKing);
    b.kings = b.whiteMen | b.blackMen;
    for (int i = 0; i < p.menCount; ++i) {
        (p.men[i].owner == white ? b.whiteMen : b.blackMen) |= bit(p.men[i].square);
        boardOf(b, p.men[i].piece) |= bit(p.men[i].square);
    }
    b.sideToMove = p.sideToMove;
    return b;
}

struct Cases {
    std::vector<Position> positions;
    std::vector<Bitboards> boards;
    std::vector<kpk_position> c;
};

// Legal positions of four men: an ending of four men drawn evenly, then its
// squares and the side to move at random.
const Cases& cases() {
    static const Cases all = [] {
        generateDepthTables(0);
        std::vector<int> fourMen;
        for (int e = 0; e < dtm::endingCount; ++e)
            if (dtm::endingInfo(e).material.count == 2)
                fourMen.push_back(e);
        Cases c;
        Random random;
        while (c.positions.size() < caseCount) {
            const std::uint64_t r = random.next();
            const dtm::EndingInfo& e = dtm::endingInfo(fourMen[r % fourMen.size()]);
            const std::uint64_t s = random.next();
            Position p;
            p.sideToMove = static_cast<Side>(s & 1);
            p.whiteKing = static_cast<Square>((s >> 1) & 63);
            p.blackKing = static_cast<Square>((s >> 7) & 63);
            p.menCount = 2;
            for (int i = 0; i < 2; ++i)
                p.men[i] = Man{e.material.piece[i], e.material.owner[i] ^ static_cast<Side>((s >> 25) & 1),
                               static_cast<Square>((s >> (13 + 6 * i)) & 63)};
            if (checkPosition(p) != PositionProblem::ok)
                continue;
            c.positions.push_back(p);
            const Bitboards b = boardsOf(p);
            c.boards.push_back(b);
            c.c.push_back(kpk_position{b.whiteMen, b.blackMen, b.pawns, b.knights, b.bishops, b.rooks, b.queens,
                                       b.kings, b.enPassant, b.sideToMove, b.castling, b.halfmoveClock});
        }
        return c;
    }();
    return all;
}

// The time of one probe of probes an iteration.
void perProbe(benchmark::State& state, std::size_t probes = caseCount) {
    state.counters["per probe"] = benchmark::Counter(
        static_cast<double>(probes), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void EngineProbe(benchmark::State& state) {
    const Cases& c = cases();
    for (auto _ : state)
        for (const Bitboards& b : c.boards)
            benchmark::DoNotOptimize(probeBitboards(b));
    perProbe(state);
}

// Every position in calls of many: the places of a group found, their
// reads asked for together.
void EngineProbeMany(benchmark::State& state) {
    const Cases& c = cases();
    std::vector<EngineValue> out(c.boards.size());
    for (auto _ : state) {
        probeMany(c.boards.data(), c.boards.size(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    perProbe(state);
}

void CProbeMany(benchmark::State& state) {
    const Cases& c = cases();
    std::vector<kpk_value> out(c.c.size());
    for (auto _ : state) {
        kpk_probe_many(c.c.data(), c.c.size(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    perProbe(state);
}

// A probe's own work: the first 4,096 positions again and again, their
// lines of the tables in the caches, one at a time and in one call.
constexpr std::size_t cachedCount = 4096;

void ProbeNowCached(benchmark::State& state) {
    const Cases& c = cases();
    for (auto _ : state)
        for (std::size_t i = 0; i < cachedCount; ++i)
            benchmark::DoNotOptimize(probeNow(c.boards[i]));
    perProbe(state, cachedCount);
}

void ProbeManyCached(benchmark::State& state) {
    const Cases& c = cases();
    EngineValue out[cachedCount];
    for (auto _ : state) {
        probeManyNow(c.boards.data(), cachedCount, out);
        benchmark::DoNotOptimize(out);
    }
    perProbe(state, cachedCount);
}

void PositionOfCached(benchmark::State& state) {
    const Cases& c = cases();
    for (auto _ : state)
        for (std::size_t i = 0; i < cachedCount; ++i) {
            Position p;
            benchmark::DoNotOptimize(positionOf(c.boards[i], p));
            benchmark::DoNotOptimize(p);
        }
    perProbe(state, cachedCount);
}

// The conversion alone over every position: the boards come from memory,
// as in EngineProbeMany.
void PositionOfAll(benchmark::State& state) {
    const Cases& c = cases();
    for (auto _ : state)
        for (const Bitboards& b : c.boards) {
            Position p;
            benchmark::DoNotOptimize(positionOf(b, p));
            benchmark::DoNotOptimize(p);
        }
    perProbe(state);
}

void CProbe(benchmark::State& state) {
    const Cases& c = cases();
    for (auto _ : state)
        for (const kpk_position& p : c.c)
            benchmark::DoNotOptimize(kpk_probe_position(&p));
    perProbe(state);
}

void ProbeStored(benchmark::State& state) {
    const Cases& c = cases();
    for (auto _ : state)
        for (const Position& p : c.positions)
            benchmark::DoNotOptimize(probeStored(p));
    perProbe(state);
}

// The probe that never builds, from C++ and C, on the same positions.
void ProbeNow(benchmark::State& state) {
    const Cases& c = cases();
    for (auto _ : state)
        for (const Bitboards& b : c.boards)
            benchmark::DoNotOptimize(probeNow(b));
    perProbe(state);
}

void CProbeNow(benchmark::State& state) {
    const Cases& c = cases();
    for (auto _ : state)
        for (const kpk_position& p : c.c)
            benchmark::DoNotOptimize(kpk_probe_now(&p));
    perProbe(state);
}

// The results form (65 MB for every ending), packed from the full tables.
void ProbeResultNow(benchmark::State& state) {
    const Cases& c = cases();
    prepareAllTables(0, TableForm::results);
    for (auto _ : state)
        for (const Bitboards& b : c.boards)
            benchmark::DoNotOptimize(probeResultNow(b));
    perProbe(state);
}

// The root's calls, on the first 4,096 positions: the counter is one call.
void BestMove(benchmark::State& state) {
    const Cases& c = cases();
    constexpr std::size_t count = 4096;
    for (auto _ : state)
        for (std::size_t i = 0; i < count; ++i) {
            Move m;
            benchmark::DoNotOptimize(bestMove(c.boards[i], m));
        }
    state.counters["per call"] = benchmark::Counter(static_cast<double>(count),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

void RankedMoves(benchmark::State& state) {
    const Cases& c = cases();
    constexpr std::size_t count = 4096;
    for (auto _ : state)
        for (std::size_t i = 0; i < count; ++i) {
            EngineMove moves[maxMoves];
            benchmark::DoNotOptimize(rankedMoves(c.boards[i], moves));
        }
    state.counters["per call"] = benchmark::Counter(static_cast<double>(count),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

// A buffer of as many bytes as every table together, on the same kind of
// memory as the tables (offered for huge pages once written), its pages
// touched first, and random places in it drawn from the same random numbers
// as the positions, one for each position, a multiple of 8.
struct Buffer {
    std::size_t size = 0;
    std::uint8_t* bytes = nullptr;
    std::vector<std::size_t> places;
};

Buffer& tablesSizedBuffer() {
    static Buffer buffer = [] {
        Buffer b;
        for (int e = 0; e < dtm::endingCount; ++e)
            b.size += dtm::endingBytes(e);
        b.bytes = dtm::allocateTables(b.size);  // kept to the end of the process
        if (b.bytes == nullptr)
            throw std::bad_alloc();
        for (std::size_t i = 0; i < b.size; ++i)
            b.bytes[i] = static_cast<std::uint8_t>(i * 0x9e3779b97f4a7c15 >> 56);
        dtm::offerHugePages(b.bytes, b.size);
        Random random;
        while (b.places.size() < caseCount)
            b.places.push_back(static_cast<std::size_t>(random.next() % (b.size / 8)) * 8);
        return b;
    }();
    return buffer;
}

// The yardstick of EngineProbe: one byte read at each random place of the
// buffer. The reads are independent, so the processor overlaps dozens of
// them. Needs no table.
void RandomByteRead(benchmark::State& state) {
    const Buffer& buffer = tablesSizedBuffer();
    // A volatile read: DoNotOptimize(buffer[at]) alone may pass the byte's
    // address and read nothing.
    const volatile std::uint8_t* bytes = buffer.bytes;
    for (auto _ : state)
        for (const std::size_t at : buffer.places) {
            std::uint8_t byte = bytes[at];
            benchmark::DoNotOptimize(byte);
        }
    perProbe(state);
    state.counters["bytes"] = static_cast<double>(buffer.size);
}

// Reads one after another, each finding the next place where it reads:
// the time of one read from memory, which nothing overlaps, as nothing
// overlaps the read a probe makes once its place is worked out. The places
// are as many distinct cache lines of the buffer as there are positions, in
// a random order, so that the chain visits every one before it repeats.
void DependentByteRead(benchmark::State& state) {
    Buffer& buffer = tablesSizedBuffer();
    constexpr std::size_t line = 64;
    const std::size_t lines = buffer.size / line;
    std::vector<std::size_t> chain(caseCount);
    for (std::size_t i = 0; i < caseCount; ++i)
        chain[i] = (i * 2654435761u) % lines * line;  // distinct: the multiplier is prime to lines
    Random random;
    for (std::size_t i = caseCount - 1; i > 0; --i)
        std::swap(chain[i], chain[random.next() % (i + 1)]);
    for (std::size_t i = 0; i < caseCount; ++i) {
        const std::uint64_t next = chain[(i + 1) % caseCount];
        std::memcpy(buffer.bytes + chain[i], &next, sizeof next);
    }
    std::uint64_t at = chain[0];
    for (auto _ : state)
        for (std::size_t i = 0; i < caseCount; ++i)
            std::memcpy(&at, buffer.bytes + at, sizeof at);
    benchmark::DoNotOptimize(at);
    perProbe(state);
}

void ProbeValue(benchmark::State& state) {
    const Cases& c = cases();
    for (auto _ : state)
        for (const Position& p : c.positions)
            benchmark::DoNotOptimize(probeValue(p));
    perProbe(state);
}

}  // namespace

BENCHMARK(EngineProbe)->Unit(benchmark::kMillisecond);
BENCHMARK(EngineProbeMany)->Unit(benchmark::kMillisecond);
BENCHMARK(CProbe)->Unit(benchmark::kMillisecond);
BENCHMARK(CProbeMany)->Unit(benchmark::kMillisecond);
BENCHMARK(ProbeStored)->Unit(benchmark::kMillisecond);
BENCHMARK(ProbeValue)->Unit(benchmark::kMillisecond);
BENCHMARK(ProbeNow)->Unit(benchmark::kMillisecond);
BENCHMARK(CProbeNow)->Unit(benchmark::kMillisecond);
BENCHMARK(ProbeResultNow)->Unit(benchmark::kMillisecond);
BENCHMARK(ProbeNowCached);
BENCHMARK(ProbeManyCached);
BENCHMARK(PositionOfCached);
BENCHMARK(PositionOfAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BestMove)->Unit(benchmark::kMillisecond);
BENCHMARK(RankedMoves)->Unit(benchmark::kMillisecond);
BENCHMARK(RandomByteRead)->Unit(benchmark::kMillisecond);
BENCHMARK(DependentByteRead)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
