#pragma once

// A reference solver for King and Pawn versus King that knows nothing of the
// bitbase: it plays the moves of chess one position at a time and decides
// each position from the positions its moves lead to.
//
// Squares are numbered 0 (a1) to 63 (h8), rank * 8 + file. The pawn may stand
// on any file, so mirror images are solved independently.

#include <cstdint>
#include <string>
#include <vector>

namespace reference {

enum class Rules {
    // The rules of chess: any promotion piece, stalemate a draw, checkmate a
    // loss, a promoted piece that the black king takes at once lost.
    full,
    // The bitbase's short rule: the pawn always becomes a queen, which wins
    // unless the black king can take it at once; stalemate after promotion
    // is not examined.
    queenWinsUnlessTaken,
};

enum class Piece { queen, rook, bishop, knight };

struct Position {
    int side;  // 0 white to move, 1 black to move
    int whiteKing;
    int pawn;
    int blackKing;
};

// Whether the placement can occur in a game with that side to move: three
// distinct squares, the pawn on the second to seventh rank, kings not next to
// each other, and white to move not giving check.
bool isLegal(const Position& p);

// Chess notation, such as "white to move: Ka5 Pc7 - Ka7".
std::string describe(const Position& p);

// The value of every placement: whether white wins.
class Solution {
public:
    explicit Solution(Rules rules);
    bool whiteWins(const Position& p) const;

private:
    std::vector<std::uint8_t> wins_;
};

// Black to move just after a pawn became piece on the eighth-rank square
// square, with the white king on whiteKing: whether white wins under rules.
bool promotionWins(Rules rules, Piece piece, int whiteKing, int square, int blackKing);

}  // namespace reference
