#pragma once

// A reference solver for depth to mate that knows nothing of the library: its
// own board, its own move generation from the rules of chess, and a
// retrograde search of every position, ply by ply.
//
// It covers the two kings alone and the two kings with one more man (pawn,
// knight, bishop, rook or queen) held by either colour, with either side to
// move. Full rules of chess without the fifty-move rule; castling and en
// passant cannot occur. Each ending and colour is solved on its own: no colour
// symmetry and no mirroring.
//
// Squares are numbered 0 (a1) to 63 (h8), rank * 8 + file.

#include <cstdint>
#include <string>

namespace reference::dtm {

inline constexpr int white = 0;
inline constexpr int black = 1;

// The man beside the two kings.
enum class Man : std::uint8_t { none, pawn, knight, bishop, rook, queen };

// Pieces on the board and the side to move.
struct Placement {
    int side = white;  // the side to move
    int whiteKing = 0;
    int blackKing = 0;
    Man man = Man::none;  // none: the bare kings
    int owner = white;    // the colour holding the man; ignored for none
    int square = 0;       // the man's square; ignored for none
};

// An ending: which man, and which colour holds it.
struct Ending {
    Man man;
    int owner;
};
inline constexpr int endingCount = 11;
inline constexpr Ending endings[endingCount] = {
    {Man::none, white},  {Man::pawn, white},  {Man::pawn, black},   {Man::knight, white},
    {Man::knight, black}, {Man::bishop, white}, {Man::bishop, black}, {Man::rook, white},
    {Man::rook, black},  {Man::queen, white}, {Man::queen, black},
};

// A name such as "KRK, black holds the rook".
std::string name(const Ending& e);

// A move of the side to move; promotion is none unless a pawn reaches its
// last rank.
struct Move {
    int from = 0;
    int to = 0;
    Man promotion = Man::none;
};
inline constexpr int maxMoves = 64;

// Whether the placement can occur in a game: squares on the board, all men on
// distinct squares, kings not next to each other, no pawn on the first or
// eighth rank, the side not to move not in check.
bool isLegal(const Placement& p);

// Whether the side to move is in check.
bool inCheck(const Placement& p);

// The legal moves of a legal placement, ordered by from square, then to
// square, then promotion piece (queen, rook, bishop, knight). Returns their
// number.
int legalMoves(const Placement& p, Move out[maxMoves]);

// The placement after m, with the other side to move.
Placement play(const Placement& p, const Move& m);

// Forsyth-Edwards notation, such as "8/8/8/8/8/2k5/1R6/K7 b - - 0 1".
std::string fen(const Placement& p);

// The value of a position for the side to move.
struct Value {
    int result;  // 1 the side to move mates, 0 draw, -1 it is mated
    int plies;   // plies until mate with best play; 0 for a draw
};

// The value of a legal placement. Its ending (and the endings its moves lead
// to) is solved on first use, once per process; safe from any thread.
Value value(const Placement& p);

// Totals of one ending over every legal placement, both sides to move.
struct Summary {
    long legal = 0;
    long wins = 0;    // positions the side to move wins
    long losses = 0;  // positions the side to move loses
    long draws = 0;
    int longestWin = 0;   // plies of the longest win; 0 when there is none
    // The first such position, counting by side to move (white first), then
    // white king, black king and the man's square, each from a1.
    Placement longest{};
};
const Summary& summary(const Ending& e);

}  // namespace reference::dtm
