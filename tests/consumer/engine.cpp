// A tiny engine that probes the library, built against it the way an engine
// would be: its own names first, then the library's header.

#include "board/board.h"

#include <kpk/kpk.h>
#include <kpk/kpk_c.h>

#include <cstdio>

Bitboard kingReach[squareCount];

Bitboard kingAttacks(Bitboard b) {
    const Bitboard sideways = ((b << 1) & ~0x0101010101010101ull) | ((b >> 1) & ~0x8080808080808080ull);
    const Bitboard row = b | sideways;
    return sideways | (row << north) | (row >> north);
}

extern "C" int probeFromC(void);

namespace {

struct Case {
    int side, pawnColour, strongKing, pawn, weakKing, expected;
};

// White to move: Ka1 Pa2 - Kh8 wins; the same with Black holding the pawn
// (the board turned over) wins for Black to move.
constexpr Case cases[] = {
    {0, 0, 0, 8, 63, 1},   // White to move: Ka1 Pa2 - Kh8
    {1, 0, 0, 8, 63, -1},  // Black to move
    {0, 0, 0, 8, 56, 0},   // White to move: Ka1 Pa2 - Ka8, a draw
    {1, 1, 56, 48, 7, 1},  // Black to move, Black holding the pawn: Ka8 Pa7 - Kh1
    {0, 1, 56, 48, 7, -1}, // White to move, the lone king
    {0, 0, 0, 0, 63, kpkNotAPosition},  // king and pawn on one square
};

}  // namespace

int main() {
    for (int s = 0; s < squareCount; ++s)
        kingReach[s] = kingAttacks(bit(s));

    int failures = 0;
    for (const Case& c : cases) {
        const int got = kpkProbeBoard(c.side, c.pawnColour, c.strongKing, c.pawn, c.weakKing);
        if (got != c.expected) {
            std::printf("kpkProbeBoard(%d, %d, %d, %d, %d) = %d, expected %d\n", c.side,
                        c.pawnColour, c.strongKing, c.pawn, c.weakKing, got, c.expected);
            ++failures;
        }
    }
    if (kpkProbe(white, SQ_A1, SQ_A1 + north, 63) != 1)
        ++failures;

    // Depth to mate: White to move, Kh6 Qg6 - Kh8: mate in one.
    kpk::Position p;
    p.sideToMove = kpk::white;
    p.whiteKing = 47;
    p.blackKing = 63;
    p.menCount = 1;
    p.men[0] = kpk::Man{kpk::Piece::queen, kpk::white, 46};
    const kpk::Value d = kpk::probeValue(p);
    if (d.result != 1 || d.dtm != 1 || d.dtz != 1) {
        std::printf("probeValue: %d in %d plies (DTZ %d), expected 1 in 1 (1)\n", d.result, d.dtm, d.dtz);
        ++failures;
    }

    // The C header's probe of the raw bytes, from C++: an empty table answers
    // a draw or a loss, and an illegal position as one.
    static const std::uint8_t noWins[KPK_TABLE_BYTES] = {};
    if (kpk_probe_bytes(noWins, KPK_WHITE, KPK_WHITE, 0, 8, 63) != 0 ||
        kpk_probe_bytes(noWins, KPK_WHITE, KPK_WHITE, 0, 0, 63) != KPK_NOT_A_POSITION)
        ++failures;

    failures += probeFromC();
    std::printf("%s, library %s: %s\n", failures ? "FAILED" : "OK", KPK_VERSION,
                failures ? "some probes were wrong" : "every probe answered as expected");
    return failures ? 1 : 0;
}
