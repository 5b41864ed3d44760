#pragma once

// What kpkprobe says about one position: its value for the side to move and
// every legal move, best first, with the value of the position it leads to
// and its names.

#include <cstdint>

#include "dtm/dtm.h"
#include "dtm/ending.h"
#include "position/fen.h"
#include "position/notation.h"

namespace kpk::probe {

// One legal move and what follows it.
struct MoveAnswer {
    Move move;
    Value after;  // the value for the side to move after the move
    std::uint8_t uciLength;
    std::uint8_t sanLength;
    bool zeroing;     // a pawn move or a capture
    bool conversion;  // a capture or a promotion: the move leaves the ending
    bool checkmate;   // the opponent is checkmated
    bool stalemate;   // the opponent is stalemated
    bool insufficientMaterial;  // neither side can ever mate after it
    bool fiftyMoveDraw;  // the fifty-move rule draws what follows, from the clock after the move
    char uci[maxUciLength];
    char san[maxSanLength];
};

struct Answer {
    Value value;  // for the side to move
    bool checkmate;
    bool stalemate;
    bool insufficientMaterial;
    int clock;           // the FEN's halfmove clock
    bool fiftyMoveDraw;  // the fifty-move rule turns the result into a draw from that clock
    int moveCount;
    MoveAnswer moves[maxMoves];
};

// Whether no sequence of legal moves can mate: bare kings, a lone knight,
// or bishops (of either side) all on squares of one colour.
constexpr bool insufficientMaterial(const Position& p) {
    if (p.menCount == 1 && p.men[0].piece == Piece::knight)
        return true;
    int colours = 0;  // bit 0: a bishop on a dark square, bit 1: on a light one
    for (int i = 0; i < p.menCount; ++i) {
        if (p.men[i].piece != Piece::bishop)
            return false;
        colours |= 1 << ((fileOf(p.men[i].square) + rankOf(p.men[i].square)) & 1);
    }
    return colours != 3;
}

// The value of a position that keeps castling rights, which readFen
// accepts only where every move of their side spends one (one right, no
// other man): searched until no right is left. Without rights, probeValue.
Value valueOf(const Position& p, CastlingRights rights);

// Whether the tables that p (which must pass checkPosition) and its moves
// read are built already, so that answering it builds nothing.
bool tablesBuilt(const Position& p);

// Everything about f, which readFen accepted. The tables it reads are built
// first if they are not, on the given number of threads (0: every CPU the
// process may use); throws BuildError when they cannot be.
void answer(const FenPosition& f, Answer& out, unsigned threads = 0);

// The defender's king: that of the side with less material (men first,
// then the stronger men), Black's when they are equal.
constexpr Side loneKingSide(const Position& p) {
    dtm::Material m;
    m.count = p.menCount;
    for (int i = 0; i < p.menCount; ++i) {
        m.piece[i] = p.men[i].piece;
        m.owner[i] = p.men[i].owner;
    }
    return dtm::sideStrength(m, white) < dtm::sideStrength(m, black) ? white : black;
}

// The castling rights of q, f with the given king moved: a king that has
// moved keeps no right, the other side's stay where they still hold; the
// king on its own square keeps f's rights.
CastlingRights mapRights(const FenPosition& f, const Position& q, Side king);

// The ending around f's men: for every square, what f's result would be
// with the given king (the defender's is loneKingSide) there instead, for
// the same side to move, with the rights of mapRights. Each cell is
// '+' (the side to move wins), '=' (draw), '-' (the side to move loses),
// '#' (the side to move is checkmated), '.' (the lone king cannot stand
// there), or the letter of the man on that square (K, P, N, B, R, Q; lower
// case for black).
void loneKingMap(const FenPosition& f, Side king, char cells[squareCount]);

// The FEN letter of a man.
constexpr char manLetter(Piece piece, Side owner) {
    const char upper = pieceLetter(piece);  // K for none
    return owner == white ? upper : static_cast<char>(upper - 'A' + 'a');
}

}  // namespace kpk::probe
