#include "position/position.h"

#include <array>
#include <bit>
#include <utility>

namespace kpk {

namespace {

constexpr int forward(Side side) { return side == white ? north : -north; }
constexpr int pawnStartRank(Side side) { return side == white ? rank2 : rank7; }
constexpr int promotionRank(Side side) { return side == white ? rank8 : 0; }
// The rank a pawn stands on just after a double push.
constexpr int doublePushRank(Side side) { return side == white ? 3 : 4; }

inline constexpr std::array<Piece, 4> promotionPieces = {Piece::queen, Piece::rook, Piece::bishop,
                                                         Piece::knight};

bool validSide(Side s) { return s == white || s == black; }

// Whether man m attacks square s, with the men on occupied blocking lines.
bool attacksSquare(const Man& m, Square s, Bitboard occupied) {
    switch (m.piece) {
    case Piece::pawn: return (pieceAttacks(Piece::pawn, m.owner, m.square, 0) & bit(s)) != 0;
    case Piece::knight: return (knightReach[static_cast<std::size_t>(m.square)] & bit(s)) != 0;
    case Piece::none: return false;
    default: break;
    }
    const Line line = lineOf(m.square, s);
    const bool along = m.piece == Piece::queen ? line != Line::none
                       : m.piece == Piece::rook ? line == Line::rook
                                                : line == Line::bishop;
    return along && (betweenSquares(m.square, s) & occupied) == 0;
}

// Whether a rook, bishop or queen moves along the line between two aligned squares.
bool slidesAlong(Piece piece, Line line) {
    return line != Line::none && (piece == Piece::queen || (piece == Piece::rook && line == Line::rook) ||
                                  (piece == Piece::bishop && line == Line::bishop));
}

// A man's squares of the side's own pieces, and the other side's.
Bitboard sideSquares(const Position& p, Side side) {
    Bitboard b = bit(kingOf(p, side));
    for (int i = 0; i < p.menCount; ++i)
        if (p.men[i].owner == side)
            b |= bit(p.men[i].square);
    return b;
}

// The targets of one man of the side to move, before the test of its own
// king's safety: every square it may step to, en passant included.
Bitboard targetsOf(const Position& p, const Man& m, Bitboard own, Bitboard theirs) {
    const Bitboard occupied = own | theirs;
    if (m.piece != Piece::pawn)
        return pieceAttacks(m.piece, m.owner, m.square, occupied) & ~own;
    const Side us = m.owner;
    Bitboard targets = pieceAttacks(Piece::pawn, us, m.square, 0) & theirs;
    if (p.enPassant != noSquare)
        targets |= pieceAttacks(Piece::pawn, us, m.square, 0) & bit(p.enPassant);
    const Square single = m.square + forward(us);
    if ((occupied & bit(single)) == 0) {
        targets |= bit(single);
        const Square twice = single + forward(us);
        if (rankOf(m.square) == pawnStartRank(us) && (occupied & bit(twice)) == 0)
            targets |= bit(twice);
    }
    return targets & ~bit(kingOf(p, us ^ 1));
}

// The position after m without the en passant square of the next move.
Position playWithoutEnPassant(const Position& p, const Move& m) {
    Position next = p;
    const Side us = p.sideToMove;
    next.enPassant = noSquare;
    next.sideToMove = us ^ 1;
    // A man taken: on the target square, or passed by a double push.
    Square taken = m.to;
    const Man* mover = manOn(p, m.from);
    if (mover != nullptr && mover->piece == Piece::pawn && m.to == p.enPassant)
        taken = m.to - forward(us);
    int n = 0;
    for (int i = 0; i < p.menCount; ++i) {
        Man man = p.men[i];
        if (man.square == taken && man.owner != us)
            continue;
        if (man.square == m.from) {
            man.square = m.to;
            if (m.promotion != Piece::none)
                man.piece = m.promotion;
        }
        next.men[n++] = man;
    }
    next.menCount = n;
    if (m.from == kingOf(p, us)) {
        (us == white ? next.whiteKing : next.blackKing) = m.to;
        // Castling: the rook of that corner jumps to the square the king crossed.
        const int files = fileOf(m.to) - fileOf(m.from);
        if (files == 2 || files == -2) {
            const Square corner = makeSquare(files > 0 ? fileH : fileA, rankOf(m.from));
            for (int i = 0; i < next.menCount; ++i)
                if (next.men[i].square == corner)
                    next.men[i].square = m.from + files / 2;
        }
    }
    return next;
}

// Whether the side that has just moved left its own king attacked.
bool leavesKingAttacked(const Position& next) {
    const Side mover = next.sideToMove ^ 1;
    return isAttacked(next, kingOf(next, mover), next.sideToMove);
}

}  // namespace

Bitboard pieceAttacks(Piece piece, Side owner, Square s, Bitboard occupied) {
    switch (piece) {
    case Piece::pawn: return owner == white ? pawnAttacks(s) : blackPawnAttacks(s);
    case Piece::knight: return knightReach[static_cast<std::size_t>(s)];
    case Piece::bishop: return lineAttacks(s, occupied, bishopFirstStep, stepsPerLinePiece);
    case Piece::rook: return lineAttacks(s, occupied, rookFirstStep, stepsPerLinePiece);
    case Piece::queen: return lineAttacks(s, occupied, rookFirstStep, 2 * stepsPerLinePiece);
    case Piece::none: break;
    }
    return 0;
}

Bitboard occupiedSquares(const Position& p) {
    Bitboard b = bit(p.whiteKing) | bit(p.blackKing);
    for (int i = 0; i < p.menCount; ++i)
        b |= bit(p.men[i].square);
    return b;
}

const Man* manOn(const Position& p, Square s) {
    for (int i = 0; i < p.menCount; ++i)
        if (p.men[i].square == s)
            return &p.men[i];
    return nullptr;
}

Piece pieceOn(const Position& p, Square s) {
    const Man* m = manOn(p, s);
    return m != nullptr ? m->piece : Piece::none;
}

bool isAttacked(const Position& p, Square s, Side side) {
    if (kingReach[static_cast<std::size_t>(kingOf(p, side))] & bit(s))
        return true;
    const Bitboard occupied = occupiedSquares(p);
    for (int i = 0; i < p.menCount; ++i) {
        const Man& m = p.men[i];
        if (m.owner == side && m.square != s && attacksSquare(m, s, occupied))
            return true;
    }
    return false;
}

PositionProblem checkPosition(const Position& p) {
    if (p.menCount < 0 || p.menCount > maxExtraMen)
        return PositionProblem::notCovered;
    if (!validSide(p.sideToMove))
        return PositionProblem::badSide;
    for (int i = 0; i < p.menCount; ++i) {
        if (!validSide(p.men[i].owner))
            return PositionProblem::badSide;
        if (p.men[i].piece < Piece::pawn || p.men[i].piece > Piece::queen)
            return PositionProblem::badPiece;
    }
    if (!isSquare(p.whiteKing) || !isSquare(p.blackKing))
        return PositionProblem::offBoard;
    for (int i = 0; i < p.menCount; ++i)
        if (!isSquare(p.men[i].square))
            return PositionProblem::offBoard;
    if (p.enPassant != noSquare && !isSquare(p.enPassant))
        return PositionProblem::offBoard;
    Bitboard seen = bit(p.whiteKing);
    if (seen & bit(p.blackKing))
        return PositionProblem::sharedSquare;
    seen |= bit(p.blackKing);
    for (int i = 0; i < p.menCount; ++i) {
        if (seen & bit(p.men[i].square))
            return PositionProblem::sharedSquare;
        seen |= bit(p.men[i].square);
    }
    if (areAdjacent(p.whiteKing, p.blackKing))
        return PositionProblem::kingsAdjacent;
    for (int i = 0; i < p.menCount; ++i)
        if (p.men[i].piece == Piece::pawn && (bit(p.men[i].square) & backRanks))
            return PositionProblem::pawnOnBackRank;
    const Side them = p.sideToMove ^ 1;
    if (isAttacked(p, kingOf(p, them), p.sideToMove))
        return PositionProblem::sideNotToMoveInCheck;
    if (p.enPassant != noSquare) {
        // The pawn that pushed stands just in front of the square it passed,
        // and the squares it passed and came from are empty.
        const Square pushed = p.enPassant + forward(them);
        const Square start = p.enPassant - forward(them);
        const Man* pawn = rankOf(p.enPassant) == doublePushRank(them) - (them == white ? 1 : -1)
                              ? manOn(p, pushed)
                              : nullptr;
        // Before the push, with the pawn's side to move, the pawn on its
        // first square did not give check to the king that is to move now.
        if (pawn == nullptr || pawn->piece != Piece::pawn || pawn->owner != them ||
            (seen & (bit(p.enPassant) | bit(start))) ||
            (pieceAttacks(Piece::pawn, them, start, 0) & bit(kingOf(p, p.sideToMove))))
            return PositionProblem::badEnPassant;
    }
    return PositionProblem::ok;
}

bool inCheck(const Position& p) { return isAttacked(p, kingOf(p, p.sideToMove), p.sideToMove ^ 1); }

int legalMoves(const Position& p, Move out[maxMoves]) {
    const Side us = p.sideToMove;
    const Side them = us ^ 1;
    const Square king = kingOf(p, us);
    const Bitboard own = sideSquares(p, us);
    const Bitboard theirs = sideSquares(p, them);
    const Bitboard occupied = own | theirs;

    // The squares the other side attacks with our king lifted off the board,
    // the squares that answer a check, and each of our men's pin line.
    Bitboard attacked = kingReach[static_cast<std::size_t>(kingOf(p, them))];
    Bitboard answers = ~Bitboard{0};
    int checkers = 0;
    Bitboard pinLine[maxExtraMen] = {~Bitboard{0}, ~Bitboard{0}};
    for (int i = 0; i < p.menCount; ++i) {
        const Man& e = p.men[i];
        if (e.owner != them)
            continue;
        attacked |= pieceAttacks(e.piece, them, e.square, occupied ^ bit(king));
        if (attacksSquare(e, king, occupied)) {
            ++checkers;
            answers = bit(e.square) | betweenSquares(king, e.square);
        } else if (slidesAlong(e.piece, lineOf(king, e.square))) {
            const Bitboard blockers = betweenSquares(king, e.square) & occupied;
            for (int j = 0; j < p.menCount; ++j)
                if (p.men[j].owner == us && blockers == bit(p.men[j].square))
                    pinLine[j] = betweenSquares(king, e.square) | bit(e.square);
        }
    }
    if (checkers > 1)
        answers = 0;

    // The movers in order of their squares: the king and our men.
    struct Mover {
        Square from;
        Bitboard targets;
        bool pawn;
    };
    Mover movers[1 + maxExtraMen];
    int count = 0;
    movers[count++] = {king, kingReach[static_cast<std::size_t>(king)] & ~own & ~attacked, false};
    for (int i = 0; i < p.menCount; ++i) {
        const Man& m = p.men[i];
        if (m.owner != us)
            continue;
        Bitboard targets = targetsOf(p, m, own, theirs);
        const Bitboard enPassant = m.piece == Piece::pawn && p.enPassant != noSquare ? targets & bit(p.enPassant) : 0;
        targets &= answers & pinLine[i] & ~enPassant;
        // Taking en passant lifts two men off one rank: tried on the board.
        if (enPassant != 0 &&
            !leavesKingAttacked(playWithoutEnPassant(p, Move{m.square, p.enPassant, Piece::none})))
            targets |= enPassant;
        movers[count++] = {m.square, targets, m.piece == Piece::pawn};
    }
    for (int i = 1; i < count; ++i)
        for (int j = i; j > 0 && movers[j].from < movers[j - 1].from; --j)
            std::swap(movers[j], movers[j - 1]);

    int n = 0;
    for (int i = 0; i < count; ++i) {
        for (Bitboard t = movers[i].targets; t != 0; t &= t - 1) {
            const Square to = std::countr_zero(t);
            if (movers[i].pawn && rankOf(to) == promotionRank(us)) {
                for (const Piece promoted : promotionPieces)
                    out[n++] = Move{movers[i].from, to, promoted};
            } else {
                out[n++] = Move{movers[i].from, to, Piece::none};
            }
        }
    }
    return n;
}

int unmoves(const Position& p, Position out[maxUnmoves], bool pawns) {
    const Side mover = p.sideToMove ^ 1;
    const Bitboard occupied = occupiedSquares(p);
    Position before = p;
    before.sideToMove = mover;
    before.enPassant = noSquare;
    int n = 0;
    // Keeps the position before the move if the side then not to move was
    // not in check.
    const auto keep = [&](const Position& candidate) {
        if (!isAttacked(candidate, kingOf(candidate, p.sideToMove), mover))
            out[n++] = candidate;
    };
    const Square king = kingOf(p, mover);
    Square& movedKing = mover == white ? before.whiteKing : before.blackKing;
    for (Bitboard from = kingReach[static_cast<std::size_t>(king)] & ~occupied &
                         ~kingReach[static_cast<std::size_t>(kingOf(p, p.sideToMove))];
         from != 0; from &= from - 1) {
        movedKing = std::countr_zero(from);
        keep(before);
    }
    movedKing = king;
    for (int i = 0; i < p.menCount; ++i) {
        const Man m = p.men[i];
        if (m.owner != mover)
            continue;
        Square& moved = before.men[i].square;
        if (m.piece != Piece::pawn) {
            for (Bitboard from = pieceAttacks(m.piece, mover, m.square, occupied) & ~occupied; from != 0;
                 from &= from - 1) {
                moved = std::countr_zero(from);
                keep(before);
            }
        } else if (pawns) {
            const Square back = m.square - forward(mover);
            if ((bit(back) & (occupied | backRanks)) == 0) {
                moved = back;
                keep(before);
                const Square start = back - forward(mover);
                if (rankOf(m.square) == doublePushRank(mover) && (bit(start) & occupied) == 0) {
                    moved = start;
                    keep(before);
                }
            }
        }
        moved = m.square;
    }
    return n;
}

bool hasLegalMove(const Position& p) {
    Move moves[maxMoves];
    return legalMoves(p, moves) != 0;
}

Position play(const Position& p, const Move& m) {
    Position next = playWithoutEnPassant(p, m);
    const Man* mover = manOn(p, m.from);
    const int distance = m.to - m.from;
    if (mover == nullptr || mover->piece != Piece::pawn || (distance != 2 * north && distance != -2 * north))
        return next;
    // A double push: the other side may take en passant if one of its pawns
    // beside the pawn can do so without leaving its king attacked.
    const Square passed = m.from + distance / 2;
    for (int i = 0; i < next.menCount; ++i) {
        const Man& taker = next.men[i];
        if (taker.owner != next.sideToMove || taker.piece != Piece::pawn ||
            !(pieceAttacks(Piece::pawn, taker.owner, taker.square, 0) & bit(passed)))
            continue;
        Position trial = next;
        trial.enPassant = passed;
        if (!leavesKingAttacked(playWithoutEnPassant(trial, Move{taker.square, passed, Piece::none}))) {
            next.enPassant = passed;
            break;
        }
    }
    return next;
}

bool isCapture(const Position& p, const Move& m) {
    const Man* target = manOn(p, m.to);
    if (target != nullptr && target->owner != p.sideToMove)
        return true;
    const Man* mover = manOn(p, m.from);
    return mover != nullptr && mover->piece == Piece::pawn && m.to == p.enPassant;
}

bool isZeroing(const Position& p, const Move& m) {
    const Man* mover = manOn(p, m.from);
    return isCapture(p, m) || (mover != nullptr && mover->piece == Piece::pawn);
}

}  // namespace kpk
