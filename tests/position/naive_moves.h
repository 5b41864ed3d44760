#pragma once

// A second move generator for the tests, written square by square with no
// bitboards: every man of the side to move is tried on every square of the
// board, and a move stands when the geometry allows it and the mover's king
// is not attacked afterwards.

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "position/position.h"

namespace naive {

struct Men {
    int whiteKing, blackKing;
    kpk::Piece piece;
    int owner, square;  // square -1: no piece
};

inline int fileOf(int s) { return s % 8; }
inline int rankOf(int s) { return s / 8; }
inline int distance(int a, int b) {
    return std::max(std::abs(fileOf(a) - fileOf(b)), std::abs(rankOf(a) - rankOf(b)));
}

inline bool occupied(const Men& m, int s) {
    return s == m.whiteKing || s == m.blackKing || s == m.square;
}

// Whether the squares strictly between a and b on one line are all empty.
inline bool clearLine(const Men& m, int a, int b) {
    const int df = (fileOf(b) > fileOf(a)) - (fileOf(b) < fileOf(a));
    const int dr = (rankOf(b) > rankOf(a)) - (rankOf(b) < rankOf(a));
    for (int s = a + dr * 8 + df; s != b; s += dr * 8 + df)
        if (occupied(m, s))
            return false;
    return true;
}

inline bool sameRankOrFile(int a, int b) { return fileOf(a) == fileOf(b) || rankOf(a) == rankOf(b); }
inline bool sameDiagonal(int a, int b) {
    return std::abs(fileOf(a) - fileOf(b)) == std::abs(rankOf(a) - rankOf(b));
}

// Whether the piece of m, standing on from, attacks to (a different square).
inline bool pieceAttacks(const Men& m, int from, int to) {
    const int df = std::abs(fileOf(from) - fileOf(to));
    const int dr = rankOf(to) - rankOf(from);
    switch (m.piece) {
    case kpk::Piece::pawn: return df == 1 && dr == (m.owner == 0 ? 1 : -1);
    case kpk::Piece::knight: return (df == 1 && std::abs(dr) == 2) || (df == 2 && std::abs(dr) == 1);
    case kpk::Piece::bishop: return sameDiagonal(from, to) && clearLine(m, from, to);
    case kpk::Piece::rook: return sameRankOrFile(from, to) && clearLine(m, from, to);
    case kpk::Piece::queen:
        return (sameDiagonal(from, to) || sameRankOrFile(from, to)) && clearLine(m, from, to);
    case kpk::Piece::none: break;
    }
    return false;
}

inline bool kingAttacked(const Men& m, int side) {
    const int king = side == 0 ? m.whiteKing : m.blackKing;
    const int other = side == 0 ? m.blackKing : m.whiteKing;
    if (distance(king, other) == 1)
        return true;
    return m.square >= 0 && m.owner != side && pieceAttacks(m, m.square, king);
}

// The kings and at most one more man.
inline Men menOf(const kpk::Position& p) {
    if (p.menCount == 0)
        return {p.whiteKing, p.blackKing, kpk::Piece::none, 0, -1};
    return {p.whiteKing, p.blackKing, p.men[0].piece, p.men[0].owner, p.men[0].square};
}

inline int promotionRank(int promotion) {
    switch (static_cast<kpk::Piece>(promotion)) {
    case kpk::Piece::queen: return 0;
    case kpk::Piece::rook: return 1;
    case kpk::Piece::bishop: return 2;
    case kpk::Piece::knight: return 3;
    default: return -1;
    }
}

// The legal moves in the order from, to, then queen, rook, bishop, knight.
inline std::vector<kpk::Move> legalMoves(const kpk::Position& p) {
    const Men m = menOf(p);
    const int side = p.sideToMove;
    const int king = side == 0 ? m.whiteKing : m.blackKing;
    const int enemyKing = side == 0 ? m.blackKing : m.whiteKing;
    std::vector<kpk::Move> moves;
    for (int to = 0; to < 64; ++to) {
        if (to == king || to == enemyKing || distance(king, to) != 1)
            continue;
        if (to == m.square && m.owner == side)
            continue;
        Men after = m;
        (side == 0 ? after.whiteKing : after.blackKing) = to;
        if (to == m.square)
            after.square = -1;  // taken
        if (!kingAttacked(after, side))
            moves.push_back({king, to, kpk::Piece::none});
    }
    if (m.square >= 0 && m.owner == side) {
        for (int to = 0; to < 64; ++to) {
            if (occupied(m, to))
                continue;
            bool reaches = false;
            if (m.piece == kpk::Piece::pawn) {
                const int step = side == 0 ? 8 : -8;
                const int startRank = side == 0 ? 1 : 6;
                reaches = to == m.square + step ||
                          (rankOf(m.square) == startRank && to == m.square + 2 * step &&
                           !occupied(m, m.square + step));
            } else {
                reaches = pieceAttacks(m, m.square, to);
            }
            if (!reaches)
                continue;
            Men after = m;
            after.square = to;
            if (kingAttacked(after, side))
                continue;
            if (m.piece == kpk::Piece::pawn && (rankOf(to) == 0 || rankOf(to) == 7)) {
                for (auto piece : {kpk::Piece::queen, kpk::Piece::rook, kpk::Piece::bishop,
                                   kpk::Piece::knight})
                    moves.push_back({m.square, to, piece});
            } else {
                moves.push_back({m.square, to, kpk::Piece::none});
            }
        }
    }
    std::sort(moves.begin(), moves.end(), [](const kpk::Move& a, const kpk::Move& b) {
        if (a.from != b.from)
            return a.from < b.from;
        if (a.to != b.to)
            return a.to < b.to;
        return promotionRank(static_cast<int>(a.promotion)) <
               promotionRank(static_cast<int>(b.promotion));
    });
    return moves;
}

// Whether the placement can occur with that side to move.
inline bool legal(const kpk::Position& p) {
    const Men m = menOf(p);
    if (m.whiteKing == m.blackKing || m.square == m.whiteKing || m.square == m.blackKing)
        return false;
    if (m.piece == kpk::Piece::pawn && (rankOf(m.square) == 0 || rankOf(m.square) == 7))
        return false;
    return !kingAttacked(m, 1 - p.sideToMove);
}

}  // namespace naive
