// The C header against the library: kpk_probe_bytes over the compiled-in
// array and over the bytes of kpk.dat as a program loads them, and
// kpk_probe_board, answer as kpkProbeBoard for every placement of both
// colours and reject what it rejects.

#include <gtest/gtest.h>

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

}  // namespace
