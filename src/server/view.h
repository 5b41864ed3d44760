#pragma once

// The one place where the server's own answers (the line, the map) read
// kpkprobe's answers: the fields of a move, the value after it, the position
// it leads to, the defender's map. When the tool's answers grow, only this
// file follows them.

#include <optional>
#include <string_view>

#include "answers/answer.h"

namespace kpk::server::view {

struct MoveView {
    std::string_view uci;
    std::string_view san;
    Value after;              // for the side to move after the move
    std::optional<int> dtz;   // signed plies to the next zeroing move, as the JSON gives them
};

inline int moveCount(const probe::Answer& a) { return a.moveCount; }

inline MoveView move(const probe::Answer& a, int i) {
    const probe::MoveAnswer& m = a.moves[i];
    return MoveView{{m.uci, m.uciLength}, {m.san, m.sanLength}, m.after,
                    m.after.result >= 0 ? m.after.dtz : -m.after.dtz};
}

inline Value value(const probe::Answer& a) { return a.value; }

// The plies to the next zeroing move or mate that the i-th move of a leaves
// its mover (counting the move): 1 for a zeroing move, one more than the
// opponent's otherwise.
inline int moverDtz(const probe::Answer& a, int i) {
    const probe::MoveAnswer& m = a.moves[i];
    return m.zeroing ? 1 : m.after.dtz + 1;
}

// The move of best play by DTZ, as a mainline follows it: the winner's move
// that keeps the win and zeroes soonest (then mates soonest), the loser's
// that puts the zeroing off longest (then the mate); -1 for a draw and for a
// position without moves.
inline int dtzBestMove(const probe::Answer& a) {
    const int result = a.value.result;
    int best = -1;
    for (int i = 0; result != 0 && i < a.moveCount; ++i) {
        const probe::MoveAnswer& m = a.moves[i];
        if (m.after.result != -result)
            continue;  // a move that gives the result away
        if (best < 0) {
            best = i;
            continue;
        }
        const probe::MoveAnswer& b = a.moves[best];
        const int dtz = moverDtz(a, i), bestDtz = moverDtz(a, best);
        const bool better = result > 0 ? dtz < bestDtz || (dtz == bestDtz && m.after.dtm < b.after.dtm)
                                       : dtz > bestDtz || (dtz == bestDtz && m.after.dtm > b.after.dtm);
        if (better)
            best = i;
    }
    return best;
}

// Signed plies as the JSON answers give them: positive when the side to move
// mates, negative when it is mated, none for a draw.
inline std::optional<int> signedDtm(const Value& d) {
    if (d.result == 0)
        return std::nullopt;
    return d.result > 0 ? d.dtm : -d.dtm;
}

// The position after the i-th move of a, the answer for f: the other side
// to move, the castling rights that remain, the en passant square a double
// push leaves where a pawn can take there.
inline FenPosition after(const FenPosition& f, const probe::Answer& a, int i) {
    const Move& m = a.moves[i].move;
    FenPosition next;
    next.position = play(f.position, m);
    next.castling = castlingRightsAfter(f.position, f.castling, m);
    next.enPassant = next.position.enPassant;
    return next;
}

// The defender's map: for every square, f's result with the defending king
// there (see probe::loneKingMap for the cells), and which king that is.
inline void defenderMap(const FenPosition& f, char cells[squareCount]) {
    probe::loneKingMap(f, probe::loneKingSide(f.position), cells);
}
inline Side defender(const FenPosition& f) { return probe::loneKingSide(f.position); }

}  // namespace kpk::server::view
