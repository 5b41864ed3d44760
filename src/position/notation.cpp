/*
 * Writes moves in the coordinate form used by UCI and in standard algebraic notation (SAN). The
 * three sanName overloads lead to one: the shortest plays the move to find its check or mate mark,
 * the next passes no move list, and the longest does the writing. Output is measured by the
 * returned length.
 */
#include "position/notation.h"

#include "position/castling.h"

namespace kpk {

std::size_t uciName(const Move& m, char* out) {
    squareName(m.from, out);
    squareName(m.to, out + 2);
    if (m.promotion == Piece::none)
        return 4;
    out[4] = static_cast<char>(pieceLetter(m.promotion) - 'A' + 'a');
    return 5;
}

// Takes the position after the move, where the side to move is the one that may be in check.
// Stalemate gets no mark, as the check test comes first.
MoveMark moveMark(const Position& after) {
    if (!inCheck(after))
        return MoveMark::none;
    return hasLegalMove(after) ? MoveMark::check : MoveMark::mate;
}

std::size_t sanName(const Position& p, const Move& m, MoveMark mark, char* out) {
    return sanName(p, m, mark, nullptr, 0, out);
}

// moves, when given, must be the legal moves of p; null makes the function generate them itself,
// and only when another man could be confused with the moving one.
std::size_t sanName(const Position& p, const Move& m, MoveMark mark, const Move* moves, int count, char* out) {
    std::size_t n = 0;
    const bool kingMoves = m.from == kingOf(p, p.sideToMove);
    if (kingMoves && isCastling(p, m)) {
        const bool queenside = m.to < m.from;
        for (const char c : {'O', '-', 'O'})
            out[n++] = c;
        if (queenside) {
            out[n++] = '-';
            out[n++] = 'O';
        }
    } else {
        const Piece moving = kingMoves ? Piece::none : pieceOn(p, m.from);
        if (moving == Piece::pawn) {
            if (isCapture(p, m))
                out[n++] = static_cast<char>('a' + fileOf(m.from));
        } else {
            out[n++] = pieceLetter(moving);
            // Another man of the same kind that can go to the same square:
            // the file tells them apart, else the rank, else both.
            int alike = 0;
            // The count includes the moving man, so only 2 or more calls for a look at the moves.
            for (int i = 0; i < p.menCount; ++i)
                alike += p.men[i].piece == moving && p.men[i].owner == p.sideToMove;
            if (!kingMoves && alike > 1) {
                Move generated[maxMoves];
                if (moves == nullptr) {
                    count = legalMoves(p, generated);
                    moves = generated;
                }
                bool sameFile = false, sameRank = false, other = false;
                for (int i = 0; i < count; ++i) {
                    const Move& o = moves[i];
                    if (o.to != m.to || o.from == m.from || o.from == kingOf(p, p.sideToMove) ||
                        pieceOn(p, o.from) != moving)
                        continue;
                    other = true;
                    sameFile |= fileOf(o.from) == fileOf(m.from);
                    sameRank |= rankOf(o.from) == rankOf(m.from);
                }
                // Rooks on a1 and h1 that both reach d1 give "Rad1"; on a1 and a5, both reaching
                // a3, the shared file calls for the rank, "R1a3".
                if (other && (!sameFile || sameRank))
                    out[n++] = static_cast<char>('a' + fileOf(m.from));
                if (other && sameFile)
                    out[n++] = static_cast<char>('1' + rankOf(m.from));
            }
        }
        if (isCapture(p, m))
            out[n++] = 'x';
        squareName(m.to, out + n);
        n += 2;
        if (m.promotion != Piece::none) {
            out[n++] = '=';
            out[n++] = pieceLetter(m.promotion);
        }
    }
    // Outside both branches, so castling can carry a mark too, as in "O-O+".
    if (mark != MoveMark::none)
        out[n++] = mark == MoveMark::check ? '+' : '#';
    return n;
}

std::size_t sanName(const Position& p, const Move& m, char* out) {
    return sanName(p, m, moveMark(play(p, m)), out);
}

}  // namespace kpk
