#pragma once

// A reference solver for every ending of up to four men: the two kings and
// at most two more men of either colour. It knows nothing of the library: its
// own board, its own move generation from the rules of chess, and a
// retrograde search over every placement with counters of the moves left.
//
// Full rules of chess without castling and without the fifty-move rule:
// captures into smaller endings, promotion to queen, rook, bishop or knight
// into other endings, checkmate, stalemate and en passant. Placements are
// stored without an en passant square; the value of a move that a double
// push gives counts the capture it allows. No symmetry of the board is used:
// every placement is solved as it stands. Of the two colour orders of an
// ending (KQvKR and KRvKQ) one is solved and the other read from it with the
// colours exchanged.
//
// Values, for the side to move:
//  result  1 win, 0 draw, -1 loss;
//  dtm     plies to mate with best play (odd for a win, even for a loss,
//          0 when checkmated now or for a draw);
//  dtz     plies to the next capture, pawn move or mate, the winner making it
//          come soonest among the moves that keep the win and the loser
//          putting it off; the zeroing or mating move counts as one ply;
//          0 when checkmated now or for a draw.
//
// Squares are numbered 0 (a1) to 63 (h8), rank * 8 + file.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace reference::four {

inline constexpr int white = 0;
inline constexpr int black = 1;

enum class Man : std::uint8_t { pawn, knight, bishop, rook, queen };

// A man beside the kings and its colour.
struct Extra {
    Man man;
    int owner;
};

// An ending: the men beside the two kings, 0 to 2, in canonical order:
// white's men before black's, and within a colour queen, rook, bishop,
// knight, pawn.
struct Ending {
    int count = 0;
    Extra men[2]{};
};

// Names such as "KvK", "KQvK", "KvKR", "KQRvK", "KPvKP", "KRvKB", "KvKNN";
// the letters as in FEN, upper case. The men of a side may come in any order;
// the ending is returned in canonical order. False on a bad name.
bool parseEnding(std::string_view name, Ending& out);
// The name in canonical order.
std::string name(const Ending& e);
// Every ending of up to four men: the bare kings, the ten three-man endings
// and the fifty-five four-man endings.
std::vector<Ending> allEndings();

// A placement: the ending, the side to move, the kings, and the squares of
// the ending's men in the ending's order. enPassant is the square a double
// push just passed (-1: none).
struct Placement {
    Ending ending;
    int side = white;
    int whiteKing = 0;
    int blackKing = 0;
    int squares[2]{};
    int enPassant = -1;
};

// Distinct squares on the board, the ending in canonical order, kings not
// next to each other, no pawn on the first or eighth rank, the side not to
// move not in check; an en passant square (if not -1) must be one a double
// push of the side not to move just passed: its pawn on the square in front
// of it, the square itself and the one behind it empty.
bool isLegal(const Placement& p);
// Whether the side to move is in check.
bool inCheck(const Placement& p);

struct Move {
    int from = 0;
    int to = 0;
    Man promotion = Man::queen;
    bool promotes = false;
};
inline constexpr int maxMoves = 128;

// The legal moves of a legal placement, ordered by from square, then to
// square, then promotion (queen, rook, bishop, knight); en passant included
// when p.enPassant is set. Returns their number.
int legalMoves(const Placement& p, Move out[]);
// The placement after m. Its ending changes on captures and promotions (to
// the canonical order of the new ending); enPassant is set after a double
// push exactly when a legal en passant capture exists, else -1.
Placement play(const Placement& p, const Move& m);
// Forsyth-Edwards notation, such as "8/8/8/8/8/2k5/1R6/K7 b - - 0 1".
std::string fen(const Placement& p);

struct Value {
    int result = 0;
    int dtm = 0;
    int dtz = 0;
};

// The value of a legal placement. With an en passant square it is searched
// one ply: the best of the stored value and the capture.
Value value(const Placement& p);

// The solved values of every placement of one ending. An ending with more
// black men than white (KvKQ, KRvKQ) is read through the table of the other
// colour order, with the colours exchanged and the board turned over.
class Table {
public:
    Ending ending;
    std::size_t size = 0;
    const Table* flipOf = nullptr;  // the table read for this one, or none
    std::uint8_t* dtm = nullptr;  // dtm + 1 for a win or loss; 0 a draw or illegal (none with flipOf)
    std::uint8_t* dtz = nullptr;  // dtz + 1 for a win or loss; 0 a draw or illegal (none with flipOf)

    Table() = default;
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;
    ~Table();
};

// Every legal placement of an ending, solved once per process together with
// the endings its captures and promotions lead to; safe from any thread.
const Table& solve(const Ending& e);
// The value of a legal placement without en passant.
Value at(const Table& t, const Placement& p);
// A fresh table of e solved as it stands, even when solve reads it through a
// colour flip; for checking the flip. Not kept: each call solves again.
std::unique_ptr<Table> solveAsItStands(const Ending& e);

// The index order for iteration: side (white to move first), white king,
// black king, then the men's squares in order, each from a1.
std::size_t placementCount(const Ending& e);  // 2 * 64^(2 + men)
std::size_t indexOf(const Placement& p);
Placement placementAt(const Ending& e, std::size_t index);
Value atIndex(const Table& t, std::size_t index);
// Calls fn for every legal placement (without en passant) in index order.
void forEachLegal(const Ending& e, const std::function<void(const Placement&)>& fn);

// Totals over every legal placement of an ending, both sides to move.
struct Summary {
    long legal = 0;
    long wins = 0;
    long draws = 0;
    long losses = 0;
    int longestDtm = 0;  // plies of the longest win by depth to mate
    int longestDtz = 0;  // plies of the longest win by depth to zeroing
    Placement longest{};  // the first placement of the longest mate, in index order
};
Summary summarize(const Ending& e);

// Threads the solver may use (default: the hardware's).
void setThreads(unsigned n);
// Frees every solved table; the next use solves again. Not to be called
// while another thread uses a table.
void release();

}  // namespace reference::four
