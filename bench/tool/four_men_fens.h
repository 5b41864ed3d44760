#pragma once

// FENs of legal positions of four men drawn evenly from every ending of four
// men: an ending (as stored, or with the colours exchanged) at random, then
// its men's squares and the side to move at random until the position is
// legal. One a line, the same for the same count and seed.

#include <cstdint>
#include <string>
#include <vector>

#include "dtm/ending.h"
#include "position/fen.h"

namespace kpkbench {

inline std::string fourMenFens(std::size_t count, std::uint64_t seed = 0x9e3779b97f4a7c15) {
    std::vector<int> endings;
    for (int e = 0; e < kpk::dtm::endingCount; ++e)
        if (kpk::dtm::endingInfo(e).material.count == 2)
            endings.push_back(e);
    std::uint64_t x = seed;
    const auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    std::string text;
    text.reserve(count * 40);
    char fen[kpk::maxFenWriteLength];
    for (std::size_t n = 0; n < count;) {
        // The ending first, so that each is drawn as often however many of
        // its placements are legal.
        const kpk::dtm::EndingInfo& e = kpk::dtm::endingInfo(endings[next() % endings.size()]);
        const kpk::Side exchange = static_cast<kpk::Side>(next() & 1);
        for (;;) {
            const std::uint64_t r = next();
            kpk::FenPosition f;
            f.position.sideToMove = static_cast<kpk::Side>(r & 1);
            f.position.whiteKing = static_cast<kpk::Square>((r >> 1) & 63);
            f.position.blackKing = static_cast<kpk::Square>((r >> 7) & 63);
            f.position.menCount = 2;
            for (int i = 0; i < 2; ++i)
                f.position.men[i] = kpk::Man{e.material.piece[i], e.material.owner[i] ^ exchange,
                                             static_cast<kpk::Square>((r >> (13 + 6 * i)) & 63)};
            if (kpk::checkPosition(f.position) != kpk::PositionProblem::ok)
                continue;
            text.append(fen, kpk::writeFen(f, fen));
            text += '\n';
            ++n;
            break;
        }
    }
    return text;
}

}  // namespace kpkbench
