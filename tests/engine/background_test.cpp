// Background builds beside a search: many threads probe with the probes
// that never build, one position a call and many, while the tables build
// on the library's thread. None of their probes waits: a probe either
// answers (the independent solver's value) or says notBuilt, and a probing
// thread never sleeps (the kernel counts no voluntary context switch of it)
// while the build goes on. Each test runs in a process of its own (ctest).

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "support/positions.h"
#include "support/reference_values.h"
#include "support/sanitized.h"

using kpk::Bitboards;
using kpk::Piece;
using kpk::Position;

namespace {

Bitboards boardsOf(const Position& p) {
    Bitboards b;
    b.whiteMen = kpk::bit(p.whiteKing);
    b.blackMen = kpk::bit(p.blackKing);
    b.kings = b.whiteMen | b.blackMen;
    for (int i = 0; i < p.menCount; ++i) {
        (p.men[i].owner == kpk::white ? b.whiteMen : b.blackMen) |= kpk::bit(p.men[i].square);
        kpk::Bitboard* kinds[] = {nullptr, &b.pawns, &b.knights, &b.bishops, &b.rooks, &b.queens};
        *kinds[static_cast<int>(p.men[i].piece)] |= kpk::bit(p.men[i].square);
    }
    b.sideToMove = p.sideToMove;
    return b;
}

struct Sample {
    Bitboards boards;
    kpk::Value solved;
};

// Legal positions of every three-man ending and, with fourMen, two of three
// of King and Rook versus King and Bishop, with the solver's values.
std::vector<Sample> samples(std::size_t count, bool fourMen) {
    std::vector<Sample> out;
    std::uint64_t x = 0x2545f4914f6cdd1d;
    const auto next = [&] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    while (out.size() < count) {
        const std::uint64_t r = next();
        Position p = kpk::threeMen(static_cast<kpk::Side>(r & 1), static_cast<kpk::Square>((r >> 1) & 63),
                                   static_cast<kpk::Square>((r >> 7) & 63),
                                   static_cast<Piece>(1 + (r >> 13) % 5), static_cast<kpk::Side>((r >> 16) & 1),
                                   static_cast<kpk::Square>((r >> 17) & 63));
        if (fourMen && (r >> 23) % 3 != 0) {
            p.menCount = 2;
            p.men[0] = kpk::Man{Piece::rook, kpk::white, static_cast<kpk::Square>((r >> 26) & 63)};
            p.men[1] = kpk::Man{Piece::bishop, kpk::black, static_cast<kpk::Square>((r >> 32) & 63)};
        }
        if (kpk::checkPosition(p) == kpk::PositionProblem::ok)
            out.push_back(Sample{boardsOf(p), support::referenceValue(p)});
    }
    return out;
}

long voluntarySwitches() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

}  // namespace

TEST(BackgroundBuild, ProbesThatNeverBuildNeverWaitWhileTablesBuild) {
    const std::vector<Sample> cases = samples(20000, true);  // the solver's tables first
    const Bitboards rookBishop = boardsOf([] {
        Position p = kpk::threeMen(kpk::white, 0, 63);
        p.menCount = 2;
        p.men[0] = kpk::Man{Piece::rook, kpk::white, 27};
        p.men[1] = kpk::Man{Piece::bishop, kpk::black, 36};
        return p;
    }());
    const Bitboards pawn = boardsOf(kpk::threeMen(kpk::white, 0, 63, Piece::pawn, kpk::white, 12));
    ASSERT_EQ(kpk::probeNow(rookBishop).status, kpk::ProbeStatus::notBuilt);
    std::vector<Bitboards> boards;
    for (const Sample& s : cases)
        boards.push_back(s.boards);

    // As many as a search would start, one core left to the build, and
    // never fewer than two: on a machine of two cores, more would only take
    // the build's turns.
    const int threadCount = static_cast<int>(std::clamp(kpk::availableThreads(), 3u, 9u)) - 1;
    std::atomic<bool> built{false};
    std::atomic<int> started{0};
    const auto slots = static_cast<std::size_t>(threadCount);
    std::vector<long> switches(slots), probes(slots), answered(slots), wrong(slots);
    std::vector<std::thread> search;
    for (int t = 0; t < threadCount; ++t)
        search.emplace_back([&, t] {
            long n = 0, ok = 0, bad = 0;
            // Everything the loop touches, touched once before it counts.
            for (const Sample& s : cases)
                n += kpk::probeNow(s.boards).status == kpk::ProbeStatus::ok;
            n = 0;
            ++started;
            const auto check = [&](const Sample& s, const kpk::EngineValue& v) {
                ++n;
                if (v.status == kpk::ProbeStatus::ok) {
                    ++ok;
                    bad += v.value.result != s.solved.result || v.value.dtm != s.solved.dtm ||
                           v.value.dtz != s.solved.dtz;
                } else {
                    bad += v.status != kpk::ProbeStatus::notBuilt;
                }
            };
            const long before = voluntarySwitches();
            if (t % 2 == 0) {
                for (std::size_t i = static_cast<std::size_t>(t); !built.load(std::memory_order_relaxed); i += 7) {
                    const Sample& s = cases[i % cases.size()];
                    check(s, kpk::probeNow(s.boards));
                }
            } else {
                // Half the threads ask for runs of positions in one call.
                constexpr std::size_t run = 37;
                for (std::size_t i = 0; !built.load(std::memory_order_relaxed); i = (i + run) % (boards.size() - run)) {
                    kpk::EngineValue values[run];
                    kpk::probeManyNow(boards.data() + i, run, values);
                    for (std::size_t k = 0; k < run; ++k)
                        check(cases[i + k], values[k]);
                }
            }
            switches[static_cast<std::size_t>(t)] = voluntarySwitches() - before;
            probes[static_cast<std::size_t>(t)] = n;
            answered[static_cast<std::size_t>(t)] = ok;
            wrong[static_cast<std::size_t>(t)] = bad;
        });
    while (started.load() < threadCount)
        std::this_thread::yield();
    // Asked for from this thread and from a second one at once.
    std::thread second([&] { EXPECT_EQ(kpk::startBuilding(rookBishop, 1), kpk::ProbeStatus::ok); });
    EXPECT_EQ(kpk::startBuilding(rookBishop, 1), kpk::ProbeStatus::ok);
    for (const Piece piece : {Piece::pawn, Piece::knight, Piece::bishop, Piece::rook, Piece::queen})
        EXPECT_EQ(kpk::startBuilding(boardsOf(kpk::threeMen(kpk::white, 0, 63, piece, kpk::white, 12)), 1),
                  kpk::ProbeStatus::ok);
    second.join();
    while (kpk::tablesReady(rookBishop) != kpk::ProbeStatus::ok || kpk::tablesReady(pawn) != kpk::ProbeStatus::ok)
        std::this_thread::yield();
    kpk::waitForBuilding();
    built.store(true);
    for (std::thread& t : search)
        t.join();

    for (int t = 0; t < threadCount; ++t) {
        SCOPED_TRACE("thread " + std::to_string(t));
        // Under a sanitizer a probe's first read of a table just published
        // is the first read of the table's shadow too, and that page fault
        // may wait for the build's changes to the address space: the
        // sanitizer's sleep, not the probe's. The plain build counts every
        // sleep.
        if (!kpk::support::sanitized) {
            EXPECT_EQ(switches[static_cast<std::size_t>(t)], 0) << "a probing thread slept";
        }
        EXPECT_EQ(wrong[static_cast<std::size_t>(t)], 0);
        EXPECT_GT(probes[static_cast<std::size_t>(t)], answered[static_cast<std::size_t>(t)])
            << "no probe met the build";
        EXPECT_GT(answered[static_cast<std::size_t>(t)], 0);
    }
    // Now every probe answers.
    for (const Sample& s : cases) {
        const kpk::EngineValue v = kpk::probeNow(s.boards);
        ASSERT_EQ(v.status, kpk::ProbeStatus::ok);
        ASSERT_EQ(v.value.dtm, s.solved.dtm);
    }
}

// Requests from many threads at once, of the same endings and of every
// ending, beside blocking preparations of the same tables: all of them done
// once the thread is idle, and every answer the solver's.
TEST(BackgroundBuild, ManyRequestersOfTheSameTables) {
    const std::vector<Sample> cases = samples(2000, false);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (std::size_t i = static_cast<std::size_t>(t); i < cases.size(); i += 8) {
                if (t % 2 == 0) {
                    EXPECT_EQ(kpk::startBuilding(cases[i].boards, 1), kpk::ProbeStatus::ok);
                } else if (i % 97 == 1) {
                    EXPECT_EQ(kpk::prepareTables(cases[i].boards, 1), kpk::ProbeStatus::ok);
                }
            }
        });
    for (std::thread& t : threads)
        t.join();
    kpk::waitForBuilding();
    for (const Sample& s : cases) {
        const kpk::EngineValue v = kpk::probeNow(s.boards);
        ASSERT_EQ(v.status, kpk::ProbeStatus::ok);
        ASSERT_EQ(v.value.result, s.solved.result);
        ASSERT_EQ(v.value.dtz, s.solved.dtz);
    }
}
