// Many threads meet the depth tables in a process that has not built them
// yet: each one's first call builds the endings it needs, waits for their
// build, or (arriving later) finds them ready without taking a lock. Every
// answer must equal the independent solver's. ctest runs each test of this
// program in a process of its own.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "dtm/dtm.h"
#include "support/positions.h"
#include "support/reference_values.h"

using namespace kpk;

namespace {

constexpr int threadCount = 16;
constexpr int positionsPerThread = 4096;

// Legal positions of every three-man ending and colour, the same in every run.
std::vector<Position> somePositions(std::uint64_t seed) {
    std::vector<Position> positions;
    std::uint64_t x = seed;
    while (positions.size() < positionsPerThread) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        const Position p = threeMen(static_cast<Side>(x & 1), static_cast<Square>((x >> 1) & 63),
                                    static_cast<Square>((x >> 7) & 63), static_cast<Piece>((x >> 20) % 6),
                                    static_cast<Side>((x >> 19) & 1), static_cast<Square>((x >> 13) & 63));
        if (checkPosition(p) == PositionProblem::ok)
            positions.push_back(p);
    }
    return positions;
}

// Each answer a thread got equals the independent solver's.
void expectSolversAnswers(const std::vector<Position>& positions, const std::vector<Value>& answers) {
    int mismatches = 0;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const Value solved = support::referenceValue(positions[i]);
        const Value threaded = answers[i];
        if ((solved.result != threaded.result || solved.dtm != threaded.dtm || solved.dtz != threaded.dtz) &&
            ++mismatches <= 5)
            ADD_FAILURE() << "position " << i << ": " << threaded.result << "/" << threaded.dtm << "/"
                          << threaded.dtz << " in the race, " << solved.result << "/" << solved.dtm << "/"
                          << solved.dtz << " by the solver";
    }
    EXPECT_EQ(mismatches, 0);
}

// How a thread first meets the tables.
enum class FirstUse { probeValue, probeStored, valueByMoves, rankedMoves };

TEST(DepthTablesThreads, FirstUseFromManyThreadsAtOnce) {
    for (int e = 0; e < dtm::endingCount; ++e)
        ASSERT_EQ(dtm::endingTables[e].load(), nullptr) << "the tables must not be built before the threads start";
    std::vector<std::vector<Position>> positions;
    for (int t = 0; t < threadCount; ++t)
        positions.push_back(somePositions(0x9e3779b97f4a7c15 + static_cast<std::uint64_t>(t)));
    std::vector<std::vector<Value>> answers(threadCount);
    std::vector<int> firstMoveCounts(threadCount, -1);

    std::atomic<int> waiting{threadCount};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back([&, t] {
            const auto first = static_cast<FirstUse>(t % 4);
            std::vector<Value>& out = answers[static_cast<std::size_t>(t)];
            out.reserve(positionsPerThread);
            // Start together.
            waiting.fetch_sub(1);
            while (waiting.load() != 0) {
            }
            if (first == FirstUse::rankedMoves) {
                RankedMove moves[maxMoves];
                firstMoveCounts[static_cast<std::size_t>(t)] =
                    rankedMoves(positions[static_cast<std::size_t>(t)][0], moves);
            }
            for (const Position& p : positions[static_cast<std::size_t>(t)])
                out.push_back(first == FirstUse::probeStored    ? probeStored(p)
                              : first == FirstUse::valueByMoves ? valueByMoves(p)
                                                                : probeValue(p));
        });
    for (std::thread& t : threads)
        t.join();

    for (int t = 0; t < threadCount; ++t) {
        SCOPED_TRACE("thread " + std::to_string(t));
        const std::vector<Position>& mine = positions[static_cast<std::size_t>(t)];
        expectSolversAnswers(mine, answers[static_cast<std::size_t>(t)]);
        if (static_cast<FirstUse>(t % 4) == FirstUse::rankedMoves) {
            Move moves[maxMoves];
            EXPECT_EQ(firstMoveCounts[static_cast<std::size_t>(t)], legalMoves(mine[0], moves));
        }
    }
}

// The threads arrive one after another, at waits that double from nothing to
// a third of a second: the first ones meet the build, the later ones find
// the tables ready and read them on the path without the lock. Only the
// tables' release store orders the build's writes before those reads, so a
// store without release order shows here, under ThreadSanitizer, as a race.
TEST(DepthTablesThreads, LateThreadsFindTheTablesReady) {
    std::vector<std::vector<Position>> positions;
    for (int t = 0; t < threadCount; ++t)
        positions.push_back(somePositions(0x2545f4914f6cdd1d + static_cast<std::uint64_t>(t)));
    std::vector<std::vector<Value>> answers(threadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back([&, t] {
            if (t > 0)
                std::this_thread::sleep_for(std::chrono::microseconds(10L << (t - 1)));
            std::vector<Value>& out = answers[static_cast<std::size_t>(t)];
            out.reserve(positionsPerThread);
            for (const Position& p : positions[static_cast<std::size_t>(t)])
                out.push_back(t % 2 ? probeStored(p) : probeValue(p));
        });
    for (std::thread& t : threads)
        t.join();
    for (int t = 0; t < threadCount; ++t) {
        SCOPED_TRACE("thread " + std::to_string(t));
        expectSolversAnswers(positions[static_cast<std::size_t>(t)], answers[static_cast<std::size_t>(t)]);
    }
}

}  // namespace
