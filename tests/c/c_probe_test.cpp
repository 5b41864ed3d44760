// The C header against the library: kpk_probe_bytes over the compiled-in
// array and over the bytes of kpk.dat as a program loads them, and
// kpk_probe_board, answer as kpkProbeBoard for every placement of both
// colours and reject what it rejects.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "kpk_c.h"
#include "support/temp_dir.h"
#include "tables.h"

extern "C" {
int cProbeLibrary(int sideToMove, int pawnColour, int strongKing, int pawn, int weakKing);
int cProbeArray(int sideToMove, int pawnColour, int strongKing, int pawn, int weakKing);
int cProbeLoaded(const std::uint8_t* bytes, int sideToMove, int pawnColour, int strongKing,
                 int pawn, int weakKing);
extern const int cNotAPosition, cTableBytes, cWhite, cBlack;
}

namespace {

// kpk.dat in a buffer of exactly its size, so that a read past its end is
// caught by AddressSanitizer.
std::vector<std::uint8_t> loadedTable() {
    const std::string bytes = readFile(KPK_DAT_PATH);
    return {bytes.begin(), bytes.end()};
}

TEST(CHeader, ConstantsAreTheLibrarys) {
    EXPECT_EQ(cNotAPosition, kpkNotAPosition);
    EXPECT_EQ(cTableBytes, kpkTableBytes);
    EXPECT_EQ(cWhite, white);
    EXPECT_EQ(cBlack, black);
}

TEST(CHeader, EveryWayAnswersAsTheBoardProbeOnEveryPlacement) {
    const std::vector<std::uint8_t> loaded = loadedTable();
    ASSERT_EQ(loaded.size(), static_cast<std::size_t>(kpkTableBytes));
    int legal = 0;
    for (int colour : {white, black})
        for (int side : {white, black})
            for (Square k = 0; k < squareCount; ++k)
                for (Square p = 0; p < squareCount; ++p)
                    for (Square w = 0; w < squareCount; ++w) {
                        const int expected = kpkProbeBoard(side, colour, k, p, w);
                        legal += expected != kpkNotAPosition;
                        const int library = cProbeLibrary(side, colour, k, p, w);
                        const int array = cProbeArray(side, colour, k, p, w);
                        const int bytes = cProbeLoaded(loaded.data(), side, colour, k, p, w);
                        if (library != expected || array != expected || bytes != expected)
                            FAIL() << "side " << side << " colour " << colour << " K"
                                   << squareName(k) << " P" << squareName(p) << " - K"
                                   << squareName(w) << ": expected " << expected << ", library "
                                   << library << ", array " << array << ", loaded " << bytes;
                    }
    EXPECT_EQ(legal, 2 * 2 * (84012 + 81664));
}

TEST(CHeader, EveryWayRejectsImpossibleArguments) {
    const std::vector<std::uint8_t> loaded = loadedTable();
    for (const BoardArguments& a : notAPosition) {
        SCOPED_TRACE(a.what);
        EXPECT_EQ(cProbeLibrary(a.sideToMove, a.pawnColour, a.strongKing, a.pawn, a.weakKing),
                  KPK_NOT_A_POSITION);
        EXPECT_EQ(cProbeArray(a.sideToMove, a.pawnColour, a.strongKing, a.pawn, a.weakKing),
                  KPK_NOT_A_POSITION);
        EXPECT_EQ(cProbeLoaded(loaded.data(), a.sideToMove, a.pawnColour, a.strongKing, a.pawn,
                               a.weakKing),
                  KPK_NOT_A_POSITION);
    }
}

// A legal position with any bit set above a colour's lowest or a square's
// lowest six, or made negative, is not a position, though its low bits name
// one: every way says so and reads nothing outside its table (the loaded
// bytes sit in a buffer of exactly their size, for AddressSanitizer).
TEST(CHeader, EveryWayRejectsALegalPositionWithBitsOutOfRange) {
    const std::vector<std::uint8_t> loaded = loadedTable();
    constexpr int sampleStride = 97;  // a spread of legal positions, every placement kind among them
    constexpr int colourBits = 1;
    constexpr int squareBits = 6;
    int legal = 0, probes = 0;
    for (int colour : {white, black})
        for (int side : {white, black})
            for (Square k = 0; k < squareCount; ++k)
                for (Square p = 0; p < squareCount; ++p)
                    for (Square w = 0; w < squareCount; ++w) {
                        if (kpkProbeBoard(side, colour, k, p, w) == kpkNotAPosition ||
                            legal++ % sampleStride != 0)
                            continue;
                        for (int argument = 0; argument < 5; ++argument) {
                            int arguments[5] = {side, colour, k, p, w};
                            const int value = arguments[argument];
                            const int low = argument < 2 ? colourBits : squareBits;
                            std::vector<int> hostile = {value - (1 << low), ~value, value ^ INT_MIN,
                                                        INT_MIN, -1};
                            for (int b = low; b < 31; ++b)
                                hostile.push_back(value | 1 << b);
                            for (const int h : hostile) {
                                arguments[argument] = h;
                                const auto [s, c, sk, sp, sw] = arguments;
                                ++probes;
                                const int library = cProbeLibrary(s, c, sk, sp, sw);
                                const int array = cProbeArray(s, c, sk, sp, sw);
                                const int bytes = cProbeLoaded(loaded.data(), s, c, sk, sp, sw);
                                const int board = kpkProbeBoard(s, c, sk, sp, sw);
                                if (library != kpkNotAPosition || array != kpkNotAPosition ||
                                    bytes != kpkNotAPosition || board != kpkNotAPosition)
                                    FAIL() << "arguments " << s << ", " << c << ", " << sk << ", " << sp
                                           << ", " << sw << ": library " << library << ", array " << array
                                           << ", loaded " << bytes << ", board " << board;
                            }
                        }
                    }
    EXPECT_GT(probes, 100000);
}

}  // namespace
