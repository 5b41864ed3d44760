#pragma once

// The three-man lookup of the first depth tables, kept as the yardstick of
// today's: one byte a position (its depth to mate) in one static table of
// every three-man ending, the side holding the man stored as White, the pawn
// taken to the files a to d, without pawns the strong king to the triangle
// a1-d1-d4, the place found by a few small tables and no branch, from its
// own position type. Filled from today's tables, so that it answers the
// same; only its speed matters here.

#include <array>
#include <cstddef>
#include <cstdint>

#include "dtm/dtm.h"

namespace firstlookup {

using kpk::Position;
using kpk::Square;
namespace dtm = kpk::dtm;

inline constexpr int pawnBoards = 24;  // a2 to d7
inline constexpr int pawnSideBytes = pawnBoards * kpk::squareCount * kpk::squareCount;
inline constexpr int pawnlessSideBytes = dtm::triangleSlots * kpk::squareCount * kpk::squareCount;
inline constexpr int pawnlessKinds = 4;  // knight, bishop, rook, queen
inline constexpr int zeroBlock = 2 * pawnSideBytes + pawnlessKinds * 2 * pawnlessSideBytes;  // the bare kings
inline constexpr int tableBytes = zeroBlock + kpk::squareCount;
inline constexpr int pieceKinds = 6;  // none to queen

// The eight symmetries by number: bit 0 mirrors the files, bit 1 flips the
// ranks, bit 2 then swaps file and rank.
constexpr std::uint8_t numberOf(dtm::Symmetry m) {
    return static_cast<std::uint8_t>(((m.flip & kpk::fileH) != 0 ? 1 : 0) |
                                     ((m.flip & (kpk::fileH * kpk::fileCount)) != 0 ? 2 : 0) | (m.transpose ? 4 : 0));
}

inline constexpr std::array<std::array<std::uint8_t, kpk::squareCount>, 8> squareImage = [] {
    std::array<std::array<std::uint8_t, kpk::squareCount>, 8> image{};
    for (int n = 0; n < 8; ++n) {
        const dtm::Symmetry m{static_cast<std::uint8_t>(((n & 1) != 0 ? kpk::fileH : 0) |
                                                        ((n & 2) != 0 ? kpk::fileH * kpk::fileCount : 0)),
                              (n & 4) != 0};
        for (Square s = 0; s < kpk::squareCount; ++s)
            image[static_cast<std::size_t>(n)][static_cast<std::size_t>(s)] =
                static_cast<std::uint8_t>(dtm::applySymmetry(m, s));
    }
    return image;
}();

// How an ending finds a byte: the symmetry (by the strong king's square, or
// by the pawn's) and the parts of the place.
struct KindLookup {
    std::array<std::uint8_t, kpk::squareCount> symmetryByKing;
    std::array<std::uint8_t, kpk::squareCount> symmetryByPiece;
    std::array<std::uint32_t, kpk::squareCount> kingPart;
    std::array<std::uint32_t, kpk::squareCount> piecePart;
    std::uint32_t base;
    std::uint32_t sideStride;
};

inline constexpr std::array<KindLookup, pieceKinds> kindLookups = [] {
    std::array<KindLookup, pieceKinds> lookups{};
    lookups[0].base = zeroBlock;
    KindLookup& pawn = lookups[static_cast<std::size_t>(kpk::Piece::pawn)];
    pawn.sideStride = pawnSideBytes;
    for (Square s = 0; s < kpk::squareCount; ++s) {
        const auto i = static_cast<std::size_t>(s);
        pawn.symmetryByPiece[i] = kpk::fileOf(s) > kpk::fileD ? 1 : 0;
        pawn.kingPart[i] = static_cast<std::uint32_t>(s * kpk::squareCount);
        const bool board = kpk::fileOf(s) <= kpk::fileD && s >= kpk::fileCount && s < kpk::squareCount - kpk::fileCount;
        const int code = board ? dtm::firstPawnCode(s) : 0;
        pawn.piecePart[i] = static_cast<std::uint32_t>(code * kpk::squareCount * kpk::squareCount);
    }
    for (int kind = 0; kind < pawnlessKinds; ++kind) {
        KindLookup& k = lookups[static_cast<std::size_t>(kind + static_cast<int>(kpk::Piece::knight))];
        k.base = static_cast<std::uint32_t>(2 * pawnSideBytes + kind * 2 * pawnlessSideBytes);
        k.sideStride = pawnlessSideBytes;
        for (Square s = 0; s < kpk::squareCount; ++s) {
            const auto i = static_cast<std::size_t>(s);
            const dtm::Symmetry m = dtm::triangleSymmetry(s);
            k.symmetryByKing[i] = numberOf(m);
            k.kingPart[i] = static_cast<std::uint32_t>(
                dtm::slotTables.triangleSlot[static_cast<std::size_t>(dtm::applySymmetry(m, s))] * kpk::squareCount *
                kpk::squareCount);
            k.piecePart[i] = static_cast<std::uint32_t>(s * kpk::squareCount);
        }
    }
    return lookups;
}();

// The first tables' position: the kings and at most one more man.
struct ThreeMen {
    kpk::Side sideToMove = kpk::white;
    Square whiteKing = 0;
    Square blackKing = 0;
    kpk::Piece piece = kpk::Piece::none;  // none: the bare kings
    kpk::Side pieceOwner = kpk::white;    // ignored for none
    Square pieceSquare = 0;               // ignored for none
};

constexpr ThreeMen threeMenOf(const Position& p) {
    if (p.menCount == 0)
        return {p.sideToMove, p.whiteKing, p.blackKing};
    return {p.sideToMove, p.whiteKing, p.blackKing, p.men[0].piece, p.men[0].owner, p.men[0].square};
}

// The place of p, a position that passes checkPosition.
inline std::uint32_t placeOf(const ThreeMen& p) {
    const KindLookup& k = kindLookups[static_cast<std::size_t>(p.piece)];
    // With Black holding the man the board is turned over and the kings
    // change roles.
    const int owner = p.pieceOwner & 1;
    const int flip = owner * kpk::fileH * kpk::fileCount;
    const Square swap = (p.whiteKing ^ p.blackKing) & -owner;
    const auto strong = static_cast<std::size_t>((p.whiteKing ^ swap ^ flip) & (kpk::squareCount - 1));
    const auto lone = static_cast<std::size_t>((p.blackKing ^ swap ^ flip) & (kpk::squareCount - 1));
    const auto piece = static_cast<std::size_t>((p.pieceSquare ^ flip) & (kpk::squareCount - 1));
    const auto side = static_cast<std::uint32_t>((p.sideToMove ^ owner) & 1);
    const auto& image = squareImage[static_cast<std::size_t>(k.symmetryByKing[strong] | k.symmetryByPiece[piece])];
    return k.base + side * k.sideStride + k.kingPart[image[strong]] + k.piecePart[image[piece]] + image[lone];
}

}  // namespace firstlookup
