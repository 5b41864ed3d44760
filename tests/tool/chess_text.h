#pragma once

// Chess notation written out plainly for the tests of kpkprobe, apart from
// the library's own writers: FEN of a position, the position with the colours
// exchanged, and the UCI and SAN names of a move.

#include <cctype>
#include <string>

#include "position/position.h"

namespace text {

inline std::string square(int s) {
    return {static_cast<char>('a' + s % 8), static_cast<char>('1' + s / 8)};
}

inline char letter(kpk::Piece piece) { return "KPNBRQ"[static_cast<int>(piece)]; }

// The man beside the kings on s, or nullptr.
inline const kpk::Man* manAt(const kpk::Position& p, int s) {
    for (int i = 0; i < p.menCount; ++i)
        if (p.men[i].square == s)
            return &p.men[i];
    return nullptr;
}

inline std::string fen(const kpk::Position& p) {
    std::string board;
    for (int rank = 7; rank >= 0; --rank) {
        int empty = 0;
        for (int file = 0; file < 8; ++file) {
            const int s = rank * 8 + file;
            char c = 0;
            if (s == p.whiteKing)
                c = 'K';
            else if (s == p.blackKing)
                c = 'k';
            else if (const kpk::Man* m = manAt(p, s))
                c = static_cast<char>(m->owner == 0 ? letter(m->piece) : letter(m->piece) + 32);
            if (!c) {
                ++empty;
                continue;
            }
            if (empty)
                board += static_cast<char>('0' + empty);
            empty = 0;
            board += c;
        }
        if (empty)
            board += static_cast<char>('0' + empty);
        if (rank)
            board += '/';
    }
    return board + (p.sideToMove == 0 ? " w - - 0 1" : " b - - 0 1");
}

// The same position seen from the other side: the board turned round (rank
// 1 becomes rank 8), every man changes colour, the other side to move. Only
// the board and the side to move are turned; the other fields stay.
inline std::string exchangeColours(const std::string& fen) {
    const std::size_t space = fen.find(' ');
    const std::string board = fen.substr(0, space);
    std::string rest = fen.substr(space);
    std::string turned;
    std::size_t end = board.size();
    while (true) {
        const std::size_t slash = board.rfind('/', end - 1);
        const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
        std::string rank = board.substr(start, end - start);
        for (char& c : rank)
            if (std::isalpha(static_cast<unsigned char>(c)))
                c = static_cast<char>(c ^ 32);
        turned += rank;
        if (slash == std::string::npos)
            break;
        turned += '/';
        end = slash;
    }
    rest[1] = rest[1] == 'w' ? 'b' : 'w';
    return turned + rest;
}

inline std::string uci(const kpk::Move& m) {
    std::string s = square(m.from) + square(m.to);
    if (m.promotion != kpk::Piece::none)
        s += static_cast<char>(letter(m.promotion) + 32);
    return s;
}

// Standard Algebraic Notation: the piece's letter (none for a pawn), x for a
// capture, the target square, =Q for a promotion, + for check, # for mate.
// With at most one man beside the kings, no move needs more to tell men
// apart, and no pawn can take.
inline std::string san(const kpk::Position& p, const kpk::Move& m) {
    const bool king = m.from == (p.sideToMove == 0 ? p.whiteKing : p.blackKing);
    std::string s;
    if (king)
        s += 'K';
    else if (manAt(p, m.from)->piece != kpk::Piece::pawn)
        s += letter(manAt(p, m.from)->piece);
    if (const kpk::Man* taken = manAt(p, m.to); taken != nullptr && taken->owner != p.sideToMove)
        s += 'x';
    s += square(m.to);
    if (m.promotion != kpk::Piece::none)
        s += std::string("=") + letter(m.promotion);
    const kpk::Position after = kpk::play(p, m);
    kpk::Move replies[kpk::maxMoves];
    if (kpk::inCheck(after))
        s += kpk::legalMoves(after, replies) ? '+' : '#';
    return s;
}

}  // namespace text
