#pragma once

// What kpkprobe says about one position: its value for the side to move and
// every legal move, best first, with the value of the position it leads to
// and its names.

#include <cstdint>

#include "dtm/dtm.h"
#include "position/fen.h"
#include "position/notation.h"

namespace kpk::probe {

// One legal move and what follows it.
struct MoveAnswer {
    Move move;
    Dtm after;  // the value for the side to move after the move
    std::uint8_t uciLength;
    std::uint8_t sanLength;
    bool zeroing;     // a pawn move or a capture
    bool checkmate;   // the opponent is checkmated
    bool stalemate;   // the opponent is stalemated
    bool insufficientMaterial;  // neither side can ever mate after it
    char uci[maxUciLength];
    char san[maxSanLength];
};

struct Answer {
    Dtm value;  // for the side to move
    bool checkmate;
    bool stalemate;
    bool insufficientMaterial;
    int moveCount;
    MoveAnswer moves[maxMoves];
};

// Whether the material can never mate: bare kings, or a lone knight or
// bishop.
constexpr bool insufficientMaterial(const Position& p) {
    return p.piece == Piece::none || p.piece == Piece::knight || p.piece == Piece::bishop;
}

// The value of a position that keeps castling rights: every move of the
// rook's owner gives them up, so a search of two plies reaches the depth
// tables. Without rights, depthToMate.
Dtm valueOf(const Position& p, CastlingRights rights);

// Everything about f, which readFen accepted.
void answer(const FenPosition& f, Answer& out);

// The king that stands alone: the one without the piece; with bare kings,
// the black king.
constexpr Side loneKingSide(const Position& p) {
    return p.piece == Piece::none ? black : p.pieceOwner ^ 1;
}

// The ending around f's pieces: for every square, what f's result would be
// with the lone king there instead, for the same side to move. Each cell is
// '+' (the side to move wins), '=' (draw), '-' (the side to move loses),
// '#' (the side to move is checkmated), '.' (the lone king cannot stand
// there), or the letter of the man on that square (K, P, N, B, R, Q; lower
// case for black).
void loneKingMap(const FenPosition& f, char cells[squareCount]);

// The FEN letter of a man.
constexpr char manLetter(Piece piece, Side owner) {
    const char upper = pieceLetter(piece);  // K for none
    return owner == white ? upper : static_cast<char>(upper - 'A' + 'a');
}

}  // namespace kpk::probe
