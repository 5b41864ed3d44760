#pragma once

// What the proof tests share: the library's positions beside the reference
// solver's placements, the endings to prove, work spread over threads, and a
// short report of the first positions that fail a check.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dtm/dtm.h"
#include "dtm/ending.h"
#include "position/fen.h"
#include "position/position.h"
#include "reference/four/four_solver.h"

namespace proof {

namespace ref = reference::four;

inline kpk::Piece toLibrary(ref::Man m) { return static_cast<kpk::Piece>(static_cast<int>(m) + 1); }

inline kpk::Position toLibrary(const ref::Placement& p) {
    kpk::Position q;
    q.sideToMove = p.side;
    q.whiteKing = p.whiteKing;
    q.blackKing = p.blackKing;
    q.menCount = p.ending.count;
    for (int i = 0; i < p.ending.count; ++i)
        q.men[i] = kpk::Man{toLibrary(p.ending.men[i].man), p.ending.men[i].owner, p.squares[i]};
    q.enPassant = p.enPassant < 0 ? kpk::noSquare : p.enPassant;
    return q;
}

inline std::string fenOf(const kpk::Position& p) {
    kpk::FenPosition f;
    f.position = p;
    f.enPassant = p.enPassant;
    char text[kpk::maxFenWriteLength];
    return std::string(text, kpk::writeFen(f, text));
}

inline std::string show(int result, int dtm, int dtz) {
    return (result > 0 ? "win" : result < 0 ? "loss" : "draw") + std::string(" dtm ") +
           std::to_string(dtm) + " dtz " + std::to_string(dtz);
}
inline std::string show(const kpk::Value& v) { return show(v.result, v.dtm, v.dtz); }
inline std::string show(const ref::Value& v) { return show(v.result, v.dtm, v.dtz); }

// The endings to prove: every ending of up to four men, or those named in
// KPK_PROOF_ENDINGS (such as "KPvKP,KQvKP"), in both colour orders.
inline std::vector<ref::Ending> provedEndings() {
    const char* chosen = std::getenv("KPK_PROOF_ENDINGS");
    if (chosen == nullptr || *chosen == 0)
        return ref::allEndings();
    std::vector<ref::Ending> out;
    std::stringstream names(chosen);
    for (std::string name; std::getline(names, name, ',');) {
        ref::Ending e;
        if (!ref::parseEnding(name, e)) {
            ADD_FAILURE() << "not an ending: " << name;
            continue;
        }
        out.push_back(e);
        ref::Ending flipped = e;
        for (int i = 0; i < e.count; ++i)
            flipped.men[i].owner ^= 1;
        if (ref::parseEnding(ref::name(flipped), flipped) && ref::name(flipped) != ref::name(e))
            out.push_back(flipped);
    }
    return out;
}

// The first failures of a check, as FENs, and how many there were.
class Failures {
public:
    void add(const kpk::Position& p, const std::string& what) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (count_++ < shown)
            report_ += "  " + fenOf(p) + ": " + what + "\n";
    }
    long count() const { return count_; }
    std::string report() const { return std::to_string(count_) + " failures, the first:\n" + report_; }

private:
    static constexpr long shown = 10;
    std::mutex mutex_;
    long count_ = 0;
    std::string report_;
};

// Runs fn(begin, end) over [0, size) in chunks on every core.
inline void inParallel(std::size_t size, const std::function<void(std::size_t, std::size_t)>& fn) {
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    constexpr std::size_t chunk = std::size_t{1} << 16;
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (std::size_t begin; (begin = next.fetch_add(chunk)) < size;)
                fn(begin, std::min(size, begin + chunk));
        });
    for (std::thread& t : pool)
        t.join();
}

// The endings of the library whose colour order is the proved endings'.
inline std::vector<int> libraryEndings(const std::vector<ref::Ending>& endings) {
    std::vector<int> out;
    for (const ref::Ending& e : endings) {
        kpk::dtm::Material m;
        m.count = e.count;
        for (int i = 0; i < e.count; ++i) {
            m.piece[i] = toLibrary(e.men[i].man);
            m.owner[i] = e.men[i].owner;
        }
        const int id = kpk::dtm::endingOfMaterial(m).ending;
        if (std::find(out.begin(), out.end(), id) == out.end())
            out.push_back(id);
    }
    return out;
}

// Builds the library's tables of the proved endings (and what they need) on
// every core: all of them when every ending is proved.
inline void buildTables(const std::vector<ref::Ending>& endings) {
    if (std::getenv("KPK_PROOF_ENDINGS") == nullptr || *std::getenv("KPK_PROOF_ENDINGS") == 0) {
        kpk::generateDepthTables(0);
        return;
    }
    for (const int id : libraryEndings(endings))
        kpk::prepareTables(kpk::dtm::positionOf(kpk::dtm::endingInfo(id), kpk::dtm::Placement{}), 0);
}

// Whether p (which must pass checkPosition) is of an ending being proved.
inline bool proved(const kpk::Position& p) {
    static const std::vector<int> ids = libraryEndings(provedEndings());
    return std::find(ids.begin(), ids.end(), kpk::dtm::locate(p).ending) != ids.end();
}

}  // namespace proof
