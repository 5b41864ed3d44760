/*
 * Checks the answers of the King and Pawn versus King lookup, 1 for a win, 0 for a draw and -1 for
 * a loss of the side to move. The table is generated before each test; the tests then compare
 * kpkProbe with known results, with the raw table bits and with its own answers for mirrored
 * boards. kpkProbeBoard, which also takes the pawn's colour and refuses impossible arguments, is
 * in turn measured against kpkProbe wherever it accepts a placement. Its refusals are tested with
 * listed bad arguments and with pseudo-random integers.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "tables.h"

namespace {

class Probe : public ::testing::Test {
protected:
    // googletest builds a fresh fixture for every test, so each one finds a generated table even
    // when it is run alone or in another order.
    void SetUp() override { kpkGenerate(); }
};

// White's king on a1 and pawn on a2 against a king on h8 give 1 with White to move and -1 with
// Black to move: the same win, seen from either side. The h-file cases mirror a-file ones and must
// agree with them.
TEST_F(Probe, KnownPositions) {
    const struct {
        Side side;
        const char *whiteKing, *pawn, *blackKing;
        int expected;
    } cases[] = {
        {white, "a1", "a2", "a8", 0},  {white, "a1", "a2", "h8", 1},
        {black, "a1", "a2", "h8", -1}, {white, "a5", "c7", "a7", 1},
        {white, "h1", "h2", "h8", 0},  {white, "h1", "h2", "a8", 1},
        {black, "h1", "h2", "a8", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.side == white ? "white" : "black") + " to move: K" +
                     c.whiteKing + " P" + c.pawn + " - K" + c.blackKing);
        EXPECT_EQ(kpkProbe(c.side, sq(c.whiteKing), sq(c.pawn), sq(c.blackKing)), c.expected);
    }
}

TEST_F(Probe, ReadsTheFinalTableBitForBitWithTheSideSign) {
    for (Side side : {white, black})
        for (int k = 0; k < sideEntries; ++k) {
            // Table entries start at firstPawnIndex, so k counts from 0 within one side's half
            // while j is the full index that whiteKingOf and pawnOf decode.
            const int j = firstPawnIndex + k;
            for (Square bk = 0; bk < squareCount; ++bk) {
                // One entry holds a bit for each square of the black king, set where White wins
                // whoever is to move. The table itself has no sign; the probe negates the bit when
                // Black is to move.
                const int won = (kpkTable[side * sideEntries + k] >> bk) & 1;
                ASSERT_EQ(kpkProbe(side, whiteKingOf(j), pawnOf(j), bk), side == white ? won : -won)
                    << "side " << side << " entry " << k << " black king " << bk;
            }
        }
}

TEST_F(Probe, PawnsOnTheEToHFilesAnswerAsTheirMirrorImage) {
    for (Side side : {white, black})
        for (int rank = rank2; rank <= rank7; ++rank)
            for (int file = 4; file < fileCount; ++file)
                for (Square wk = 0; wk < squareCount; ++wk)
                    for (Square bk = 0; bk < squareCount; ++bk) {
                        // Files 4 to 7 are e to h, which mirror onto d to a. All three men have to
                        // be mirrored together, or the two sides would be different positions.
                        const Square pawn = makeSquare(file, rank);
                        ASSERT_EQ(kpkProbe(side, wk, pawn, bk),
                                  kpkProbe(side, mirrorFile(wk), mirrorFile(pawn), mirrorFile(bk)))
                            << "side " << side << " K" << squareName(wk) << " P"
                            << squareName(pawn) << " - K" << squareName(bk);
                    }
}

TEST_F(Probe, SideToMoveSignsOverTheWholeTable) {
    // Placements are not filtered, so even kings sharing a square must give a result with the
    // right sign. The pawn runs from a2 up to, but not including, a8.
    for (Side side : {white, black})
        for (Square wk = 0; wk < squareCount; ++wk)
            for (Square pawn = makeSquare(0, rank2); pawn < makeSquare(0, rank8); ++pawn)
                for (Square bk = 0; bk < squareCount; ++bk) {
                    const int r = kpkProbe(side, wk, pawn, bk);
                    ASSERT_TRUE(side == white ? (r == 0 || r == 1) : (r == 0 || r == -1))
                        << "side " << side << " result " << r;
                }
}

// The same position seen from the other side: a black pawn, every square
// upside down, the other side to move. Both answer for the side to move.
TEST_F(Probe, BoardProbeOfEitherColourAnswersAsTheProbeOnEveryLegalPlacement) {
    int legal[2] = {};
    for (Side side : {white, black})
        for (Square wk = 0; wk < squareCount; ++wk)
            for (Square pawn = 0; pawn < squareCount; ++pawn)
                for (Square bk = 0; bk < squareCount; ++bk) {
                    const int asWhite = kpkProbeBoard(side, white, wk, pawn, bk);
                    // Flipping all three squares, the pawn's colour and the side to move together
                    // keeps the position the same for the player on move, so the result needs no
                    // change of sign.
                    const int asBlack = kpkProbeBoard(side ^ 1, black, wk ^ colourFlip,
                                                      pawn ^ colourFlip, bk ^ colourFlip);
                    // Compared before illegal placements are skipped, so both colours must also
                    // refuse exactly the same ones, including those with a pawn on a back rank.
                    ASSERT_EQ(asBlack, asWhite) << "side " << side << " K" << squareName(wk)
                                                << " P" << squareName(pawn) << " - K" << squareName(bk);
                    if (asWhite == kpkNotAPosition)
                        continue;
                    ++legal[side];
                    ASSERT_EQ(asWhite, kpkProbe(side, wk, pawn, bk))
                        << "side " << side << " K" << squareName(wk) << " P" << squareName(pawn)
                        << " - K" << squareName(bk);
                }
    // Every legal placement of both wings; which ones are legal is checked
    // against the solver in the exactness test.
    EXPECT_EQ(legal[white], 2 * 81664);
    EXPECT_EQ(legal[black], 2 * 84012);
}

TEST_F(Probe, BoardProbeRejectsEveryKindOfImpossibleArguments) {
    for (const BoardArguments& a : notAPosition) {
        SCOPED_TRACE(a.what);
        EXPECT_EQ(kpkProbeBoard(a.sideToMove, a.pawnColour, a.strongKing, a.pawn, a.weakKing),
                  kpkNotAPosition);
    }
    // The same placements are legal with the other side to move, or once the
    // offending piece stands elsewhere.
    EXPECT_EQ(kpkProbeBoard(black, white, sq("a1"), sq("d4"), sq("e5")), 0);
    // The white king on c4 is attacked by the black pawn on d5, which is allowed because White is
    // to move; it can take the unprotected pawn, hence the draw.
    EXPECT_EQ(kpkProbeBoard(white, black, sq("a8"), sq("d5"), sq("c4")), 0);
    EXPECT_EQ(kpkProbeBoard(white, white, sq("a1"), sq("a2"), sq("h8")), 1);
    EXPECT_EQ(kpkProbeBoard(black, black, sq("a8"), sq("a7"), sq("h1")), 1);
    EXPECT_EQ(kpkProbeBoard(white, black, sq("a8"), sq("a7"), sq("h1")), -1);
}

// Arguments drawn from every corner of int: the answer is always one of the
// four values, and a legal position answers as its in-range arguments do.
TEST_F(Probe, BoardProbeTakesAnyInts) {
    // A fixed seed repeats the same arguments on every run. It must not be zero, because shifts
    // and exclusive ors would then yield zero for ever.
    std::uint64_t x = 0x2545f4914f6cdd1d;
    const auto draw = [&x] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // The kind of value comes from the lowest two bits and the value itself from the upper 32,
        // so the choice does not restrict which values appear.
        const int choice = static_cast<int>(x & 3);
        const auto raw = static_cast<std::uint32_t>(x >> 32);
        return choice == 0 ? static_cast<int>(raw & 63)           // a square
               : choice == 1 ? static_cast<int>(raw & 1)          // a colour
               : choice == 2 ? static_cast<int>(raw & 255) - 128  // near the board
                             : static_cast<int>(raw);             // anything
    };
    for (int i = 0; i < 200000; ++i) {
        // Separate declarators are evaluated in order, so s to w always receive the same draws.
        // Drawing inside the call would leave the order to the compiler.
        const int s = draw(), c = draw(), k = draw(), p = draw(), w = draw();
        const int r = kpkProbeBoard(s, c, k, p, w);
        ASSERT_TRUE(r == kpkNotAPosition || r == -1 || r == 0 || r == 1) << r;
        const bool inRange = (s == 0 || s == 1) && (c == 0 || c == 1) && isSquare(k) &&
                             isSquare(p) && isSquare(w);
        // The implication runs one way: arguments outside their ranges must be refused, but those
        // within them may still be an impossible placement.
        if (!inRange) {
            ASSERT_EQ(r, kpkNotAPosition) << s << " " << c << " " << k << " " << p << " " << w;
        }
    }
}

}  // namespace
