#pragma once

// What the proof tests share: the library's positions beside the reference
// solver's placements, every legal placement of an ending, and a short report
// of the first positions that fail a check.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "dtm/dtm.h"
#include "position/position.h"
#include "reference/dtm_solver.h"

namespace reference::dtm {
// Lets GoogleTest print an ending as a test parameter.
inline void PrintTo(const Ending& e, std::ostream* out) { *out << name(e); }
inline void PrintTo(Man m, std::ostream* out) {
    static constexpr const char* names[] = {"none", "pawn", "knight", "bishop", "rook", "queen"};
    *out << names[static_cast<int>(m)];
}

inline bool operator==(const Move& a, const Move& b) {
    return a.from == b.from && a.to == b.to && a.promotion == b.promotion;
}

inline bool operator==(const Value& a, const kpk::Dtm& b) {
    return a.result == b.result && a.plies == b.plies;
}
}  // namespace reference::dtm

namespace proof {

namespace ref = reference::dtm;

inline kpk::Piece toLibrary(ref::Man m) {
    switch (m) {
    case ref::Man::none:
        return kpk::Piece::none;
    case ref::Man::pawn:
        return kpk::Piece::pawn;
    case ref::Man::knight:
        return kpk::Piece::knight;
    case ref::Man::bishop:
        return kpk::Piece::bishop;
    case ref::Man::rook:
        return kpk::Piece::rook;
    case ref::Man::queen:
        return kpk::Piece::queen;
    }
    return kpk::Piece::none;
}

inline ref::Man toReference(kpk::Piece p) {
    switch (p) {
    case kpk::Piece::none:
        return ref::Man::none;
    case kpk::Piece::pawn:
        return ref::Man::pawn;
    case kpk::Piece::knight:
        return ref::Man::knight;
    case kpk::Piece::bishop:
        return ref::Man::bishop;
    case kpk::Piece::rook:
        return ref::Man::rook;
    case kpk::Piece::queen:
        return ref::Man::queen;
    }
    return ref::Man::none;
}

inline kpk::Position toLibrary(const ref::Placement& p) {
    kpk::Position q;
    q.sideToMove = p.side;
    q.whiteKing = p.whiteKing;
    q.blackKing = p.blackKing;
    q.piece = toLibrary(p.man);
    q.pieceOwner = p.man == ref::Man::none ? kpk::white : p.owner;
    q.pieceSquare = p.man == ref::Man::none ? 0 : p.square;
    return q;
}

inline ref::Move toReference(const kpk::Move& m) {
    return {m.from, m.to, toReference(m.promotion)};
}

inline std::string show(const ref::Value& v) {
    if (v.result == 0)
        return "draw";
    return std::string(v.result > 0 ? "won in " : "lost in ") + std::to_string(v.plies);
}

inline std::string show(const kpk::Dtm& d) {
    if (d.result == 0)
        return d.plies == 0 ? "draw" : "draw with plies " + std::to_string(d.plies);
    if (d.result != 1 && d.result != -1)
        return "result " + std::to_string(d.result) + " plies " + std::to_string(d.plies);
    return show(ref::Value{d.result, d.plies});
}

inline std::string show(const ref::Move& m) {
    auto square = [](int s) {
        return std::string{static_cast<char>('a' + s % 8), static_cast<char>('1' + s / 8)};
    };
    static constexpr const char* promotions = " pnbrq";
    std::string text = square(m.from) + square(m.to);
    if (m.promotion != ref::Man::none)
        text += promotions[static_cast<int>(m.promotion)];
    return text;
}

// Calls f(placement) for every placement of the ending, legal or not: every
// side to move, king squares and square of the man.
template <class F>
void forEachPlacement(const ref::Ending& e, F f) {
    const bool bare = e.man == ref::Man::none;
    const int owner = bare ? ref::white : e.owner;
    for (int side = 0; side < 2; ++side)
        for (int wk = 0; wk < 64; ++wk)
            for (int bk = 0; bk < 64; ++bk)
                for (int s = 0; s < (bare ? 1 : 64); ++s)
                    f(ref::Placement{side, wk, bk, e.man, owner, s});
}

// Calls f(placement) for every legal placement of the ending.
template <class F>
void forEachLegal(const ref::Ending& e, F f) {
    forEachPlacement(e, [&](const ref::Placement& p) {
        if (ref::isLegal(p))
            f(p);
    });
}

// Counts the positions that fail a check and keeps the first few of them.
class Failures {
public:
    static constexpr std::size_t kept = 8;

    void add(const ref::Placement& p, const std::string& what) {
        if (lines_.size() < kept)
            lines_.push_back(ref::fen(p) + ": " + what);
        ++count_;
    }
    long count() const { return count_; }
    std::string report() const {
        std::string text = std::to_string(count_) + " positions fail, the first:\n";
        for (const std::string& line : lines_)
            text += "  " + line + "\n";
        return text;
    }

private:
    std::vector<std::string> lines_;
    long count_ = 0;
};

// Test names such as KRK_black.
inline std::string testName(const ::testing::TestParamInfo<ref::Ending>& info) {
    static constexpr const char* letters = "-PNBRQ";
    if (info.param.man == ref::Man::none)
        return "KK";
    return std::string("K") + letters[static_cast<int>(info.param.man)] + "K_" +
           (info.param.owner == ref::white ? "white" : "black");
}

}  // namespace proof
