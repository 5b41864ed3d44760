// The bitbase against a reference solver that plays chess move by move.
//
// Under the bitbase's own short promotion rule the two must agree on every
// legal placement; that proves the implementation. Under the full rules
// (underpromotion, stalemate and checkmate after promotion) any difference is
// a consequence of the short rule, and this test pins down how many there are.

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "bitbase/kpk.h"

using namespace kpk;
#include "reference/solver.h"

namespace {

using reference::Position;
using reference::Rules;

struct Comparison {
    int blackToMove = 0;
    int whiteToMove = 0;
    std::vector<std::string> disagreements;
};

// Compares kpkProbe with the solver on every legal placement with the pawn on
// the files a to d, and on the same placements mirrored onto e to h.
Comparison compare(const reference::Solution& solution) {
    Comparison c;
    for (int side = 0; side < 2; ++side)
        for (int wk = 0; wk < 64; ++wk)
            for (int pawn = 8; pawn < 56; ++pawn)
                for (int bk = 0; bk < 64; ++bk) {
                    const Position p{side, wk, pawn, bk};
                    if (pawn % 8 > 3 || !reference::isLegal(p))
                        continue;
                    ++(side == 0 ? c.whiteToMove : c.blackToMove);
                    for (const Position& q : {p, Position{side, wk ^ 7, pawn ^ 7, bk ^ 7}}) {
                        const int expected = solution.whiteWins(q) ? (side == 0 ? 1 : -1) : 0;
                        const int probed = kpkProbe(q.side, q.whiteKing, q.pawn, q.blackKing);
                        if (probed != expected) {
                            std::ostringstream line;
                            line << reference::describe(q) << ": table " << probed << ", solver "
                                 << expected;
                            c.disagreements.push_back(line.str());
                        }
                    }
                }
    return c;
}

std::string firstOf(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size() && i < 20; ++i)
        text += "  " + lines[i] + "\n";
    return text;
}

TEST(Exactness, TableMatchesTheSolverUnderTheShortPromotionRule) {
    const Comparison c = compare(reference::Solution(Rules::queenWinsUnlessTaken));
    EXPECT_EQ(c.blackToMove, 84012);
    EXPECT_EQ(c.whiteToMove, 81664);
    EXPECT_TRUE(c.disagreements.empty())
        << c.disagreements.size() << " placements differ, first:\n" << firstOf(c.disagreements);
}

TEST(Exactness, TableMatchesTheSolverUnderTheFullRulesOfChess) {
    const Comparison c = compare(reference::Solution(Rules::full));
    EXPECT_TRUE(c.disagreements.empty())
        << c.disagreements.size() << " placements differ, first:\n" << firstOf(c.disagreements);
}

// The board probe, with the pawn of either colour, knows the legal positions
// as the solver does and answers them as the solver does; a black pawn's
// position is the white pawn's turned upside down, the other side to move.
TEST(Exactness, BoardProbeOfBothColoursMatchesTheSolverOnEveryPlacement) {
    const reference::Solution solution(Rules::full);
    constexpr int flip = 56;
    int legal = 0;
    std::vector<std::string> disagreements;
    for (int colour = 0; colour < 2; ++colour)
        for (int side = 0; side < 2; ++side)
            for (int wk = 0; wk < 64; ++wk)
                for (int pawn = 0; pawn < 64; ++pawn)
                    for (int bk = 0; bk < 64; ++bk) {
                        const Position p{side, wk, pawn, bk};
                        const bool isLegal = reference::isLegal(p);
                        legal += isLegal;
                        const int expected = !isLegal                ? kpkNotAPosition
                                             : solution.whiteWins(p) ? (side == 0 ? 1 : -1)
                                                                     : 0;
                        const int m = colour == 0 ? 0 : flip;
                        const int probed = kpkProbeBoard(side ^ colour, colour, wk ^ m, pawn ^ m, bk ^ m);
                        if (probed != expected) {
                            std::ostringstream line;
                            line << (colour == 0 ? "white" : "black") << " pawn, "
                                 << reference::describe(p) << ": board probe " << probed
                                 << ", solver " << expected;
                            disagreements.push_back(line.str());
                        }
                    }
    EXPECT_EQ(legal, 2 * 2 * (84012 + 81664));
    EXPECT_TRUE(disagreements.empty())
        << disagreements.size() << " placements differ, first:\n" << firstOf(disagreements);
}

// Where the two promotion rules part: a new queen that stalemates, which the
// short rule counts as a win. White always has another winning move there
// (a rook, or a king move first), so no table bit depends on it.
TEST(Exactness, PromotionsWhereTheRulesDiffer) {
    using reference::Piece;
    const Piece pieces[] = {Piece::queen, Piece::rook, Piece::bishop, Piece::knight};
    int promotions = 0, queenDiffers = 0, bestDiffers = 0;
    std::vector<std::string> bestDiffering;
    for (int wk = 0; wk < 64; ++wk)
        for (int pawn = 48; pawn < 56; ++pawn)
            for (int bk = 0; bk < 64; ++bk) {
                const Position p{0, wk, pawn, bk};
                const int q = pawn + 8;
                if (!reference::isLegal(p) || wk == q || bk == q)
                    continue;
                ++promotions;
                const bool shortRule =
                    reference::promotionWins(Rules::queenWinsUnlessTaken, Piece::queen, wk, q, bk);
                queenDiffers += shortRule != reference::promotionWins(Rules::full, Piece::queen, wk, q, bk);
                bool best = false;
                for (Piece piece : pieces)
                    best = best || reference::promotionWins(Rules::full, piece, wk, q, bk);
                if (best != shortRule) {
                    ++bestDiffers;
                    bestDiffering.push_back(reference::describe(p));
                }
            }
    EXPECT_EQ(promotions, 26252);
    EXPECT_EQ(queenDiffers, 18);
    EXPECT_EQ(bestDiffers, 2);
    EXPECT_EQ(bestDiffering, (std::vector<std::string>{"white to move: Ka3 Pb7 - Ka1",
                                                       "white to move: Kh3 Pg7 - Kh1"}));
}

}  // namespace
