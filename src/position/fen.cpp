/*
 * Turns FEN text into a position and back, and puts the reason for a refusal into words. Reading
 * trims and splits the text, scans the board field into a Board, checks the other fields, and only
 * then builds a Position for the tests that need the whole board. The first problem found is the
 * one returned, and the caller's result is written only after the last test, so a refused text
 * leaves it unchanged. Writing goes straight from a FenPosition to characters and does not repeat
 * those tests.
 */
#include "position/fen.h"

#include <array>
#include <climits>
#include <cstring>

namespace kpk {

namespace {

struct ProblemText {
    FenProblem problem;
    const char* message;
};

// One message per reason, in the order of FenProblem.
constexpr ProblemText problemTexts[] = {
    {FenProblem::ok, "no problem"},
    {FenProblem::tooLong, "longer than 4096 bytes"},
    {FenProblem::fieldCount,
     "a FEN needs six fields separated by spaces (or four, without the move counters)"},
    {FenProblem::wrongRankCount, "the board needs eight ranks separated by '/'"},
    {FenProblem::rankLength, "rank % does not add up to eight squares"},
    {FenProblem::unknownPiece, "unknown piece letter %"},
    {FenProblem::missingKing, "the % king is missing"},
    {FenProblem::extraKing, "more than one % king"},
    {FenProblem::materialNotCovered,
     "material not covered: only positions of at most four men, the two kings and at most two "
     "more (pawns, knights, bishops, rooks or queens of either colour)"},
    {FenProblem::pawnOnBackRank, "a pawn on the first or eighth rank"},
    {FenProblem::kingsAdjacent, "the kings stand next to each other"},
    {FenProblem::sideNotToMoveInCheck, "the side not to move is in check"},
    {FenProblem::badSideToMove, "the side to move must be w or b"},
    {FenProblem::badCastlingField, "the castling field must be - or distinct letters of KQkq"},
    {FenProblem::impossibleCastling,
     "castling right % needs its king and rook on their original squares"},
    {FenProblem::badEnPassantField, "the en passant field must be - or a square"},
    {FenProblem::impossibleEnPassant,
     "the en passant square is not just behind a pawn of the side not to move that has "
     "just advanced two squares"},
    {FenProblem::badHalfmoveClock, "the halfmove clock must be a whole number from 0"},
    {FenProblem::badFullmoveNumber, "the fullmove number must be a whole number from 0"},
    {FenProblem::castlingNotCovered,
     "castling rights are covered only where the side holding them has one, and no man but its "
     "king and that rook"},
};
static_assert(maxFenLength == 4096, "the message of tooLong names the limit");
// fenProblemMessage uses the enum value as an index, so an entry out of place would give a reason
// the text of another. Checking at compile time stops such a build.
constexpr bool textsInOrder() {
    for (std::size_t i = 0; i < std::size(problemTexts); ++i)
        if (static_cast<std::size_t>(problemTexts[i].problem) != i)
            return false;
    return true;
}
static_assert(textsInOrder(), "one message per reason, in the order of FenProblem");

constexpr bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '_'; }
constexpr bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}
constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Signs and empty text fail, so "-1" and "+5" are no numbers. The length is not limited here; the
// caller has to cope with values too large for an int.
bool isNumber(std::string_view s) {
    if (s.empty())
        return false;
    for (const char c : s)
        if (!isDigit(c))
            return false;
    return true;
}

// Whether text is EPD operations: each an opcode (which starts with a
// letter) and its operands, ended by a semicolon; a semicolon inside a quoted
// string does not end one.
bool areOperations(std::string_view text) {
    // Each round reads one operation. In bm e4; id "a;b"; the first round stops at the semicolon
    // after e4, the second passes the one inside the quotes, and the third finds the end and
    // succeeds. Nothing but separators also succeeds.
    for (std::size_t i = 0;; ++i) {  // ++i steps over the semicolon
        while (i < text.size() && isSeparator(text[i]))
            ++i;
        if (i == text.size())
            return true;
        if (!isLetter(text[i]))
            return false;
        // Each quotation mark flips the state. An unclosed quote hides every later semicolon, so
        // the scan reaches the end of the text and the operation counts as unfinished.
        for (bool quoted = false; i < text.size() && (quoted || text[i] != ';'); ++i)
            quoted ^= text[i] == '"';
        if (i == text.size())
            return false;
    }
}

constexpr std::string_view pieceLetters = "PNBRQ";

constexpr char pieceLetter(Piece piece, Side owner) {
    // Piece::none stands for the king here. The other pieces index pieceLetters by value less one,
    // so its letters must follow the order of the Piece values.
    const char upper = piece == Piece::none ? 'K' : pieceLetters[static_cast<std::size_t>(piece) - 1];
    return owner == white ? upper : static_cast<char>(upper - 'A' + 'a');
}

constexpr CastlingRights castlingRight(char c) {
    switch (c) {
    case 'K': return whiteKingside;
    case 'Q': return whiteQueenside;
    case 'k': return blackKingside;
    case 'q': return blackQueenside;
    default: return noCastling;
    }
}

// What the board field holds: the kings and the pieces beside them.
struct Board {
    // Kings are counted rather than flagged, so that readFen can tell a missing king from an extra
    // one.
    int kings[2] = {0, 0};
    Square kingSquare[2] = {0, 0};
    // Counts every man beside the kings, even those that no longer fit in men, so it can exceed
    // maxExtraMen until readFen has tested it.
    int pieces = 0;
    Man men[maxExtraMen];
    Bitboard occupied = 0;
};

// What each character of the board field stands for: 1 to 8 empty
// squares, the end of a rank, a digit that is no run of empty squares (0 and
// 9), a man (manMark + 8 * owner + piece, the king as Piece::none), or
// nothing (0).
inline constexpr unsigned rankEndMark = 9;
inline constexpr unsigned badRunMark = 10;
inline constexpr unsigned manMark = 16;
// Indexed by any byte value. Entries not set below stay 0, which readBoard reports as an unknown
// piece.
inline constexpr std::array<std::uint8_t, 256> boardChars = [] {
    std::array<std::uint8_t, 256> marks{};
    for (unsigned n = 1; n <= fileCount; ++n)
        marks['0' + n] = static_cast<std::uint8_t>(n);
    marks['0'] = badRunMark;
    marks['9'] = badRunMark;
    marks['/'] = rankEndMark;
    // The order must match the Piece values with the king first as none, because readBoard casts
    // the low three bits of the mark straight back to a Piece.
    constexpr std::string_view men = "KPNBRQ";
    for (std::size_t i = 0; i < men.size(); ++i) {
        marks[static_cast<unsigned char>(men[i])] = static_cast<std::uint8_t>(manMark + i);
        // A black knight gets 16 + 8 + 2 = 26; readBoard takes bit 3 as the owner, 1, and the low
        // three bits as the piece, 2.
        marks[static_cast<unsigned char>(men[i] - 'A' + 'a')] = static_cast<std::uint8_t>(manMark + 8 + i);
    }
    return marks;
}();

// Walks the field once from a8, with file as the next square to fill and 8 meaning that the rank
// is full. It checks only the shape of the board; the numbers of kings and men are left for
// readFen to judge.
FenError readBoard(std::string_view field, Board& board) {
    int rank = rank8;
    int file = 0;
    bool afterRun = false;  // the last character was a run of empty squares
    for (const char c : field) {
        const unsigned mark = boardChars[static_cast<unsigned char>(c)];
        const char rankName = static_cast<char>('1' + rank);
        const bool run = mark >= 1 && mark <= fileCount;
        // A run is a single digit from 1 to 8: "0", "9", "17" or "44" is
        // read as a number of empty squares that no rank holds.
        if (mark == badRunMark || (run && afterRun))
            return {FenProblem::rankLength, rankName};
        afterRun = run;
        if (mark >= manMark) {
            // Tested before makeSquare, so that a ninth man on a rank is refused instead of
            // becoming a square outside it.
            if (file >= fileCount)
                return {FenProblem::rankLength, rankName};
            const Square s = makeSquare(file++, rank);
            const Side owner = (mark >> 3) & 1;
            const auto piece = static_cast<Piece>(mark & 7);
            board.occupied |= bit(s);
            if (piece == Piece::none) {
                ++board.kings[owner];
                // A second king overwrites the square of the first, which does no harm because
                // readFen refuses the count before it uses the square.
                board.kingSquare[owner] = s;
            } else if (board.pieces++ < maxExtraMen) {
                // The count has already gone up, hence the index less one. Men beyond maxExtraMen
                // are counted but not stored, which keeps the write inside the array.
                board.men[board.pieces - 1] = Man{piece, owner, s};
            }
        } else if (mark == rankEndMark) {
            if (file != fileCount)
                return {FenProblem::rankLength, rankName};
            // A slash after the first rank would start a ninth one, so it ends the reading here,
            // before rank goes below 0 and is used for a square.
            if (--rank < 0)
                return {FenProblem::wrongRankCount, 0};
            file = 0;
        } else if (run) {
            file += static_cast<int>(mark);
            if (file > fileCount)
                return {FenProblem::rankLength, rankName};
        } else {
            return {FenProblem::unknownPiece, c};
        }
    }
    // Too few ranks are reported before a short last rank: "8/7" gives wrongRankCount.
    if (rank != 0)
        return {FenProblem::wrongRankCount, 0};
    // No slash follows the first rank, so its length has to be checked after the loop.
    if (file != fileCount)
        return {FenProblem::rankLength, '1'};
    return {};
}

}  // namespace

const char* fenProblemMessage(FenProblem problem) {
    const auto i = static_cast<std::size_t>(problem);
    return i < std::size(problemTexts) ? problemTexts[i].message : "unknown problem";
}

// Builds the detail first, then copies the message and puts the detail in place of each '%'. Text
// beyond maxFenMessageLength is cut off, and the returned length is the only mark of the end.
std::size_t formatFenError(const FenError& e, char* out) {
    // The detail in words.
    char detail[16] = {};
    std::size_t detailLength = 0;
    switch (e.problem) {
    case FenProblem::missingKing:
    case FenProblem::extraKing: {
        const char* colour = e.detail == 'b' ? "black" : "white";
        detailLength = std::strlen(colour);
        std::memcpy(detail, colour, detailLength);
        break;
    }
    case FenProblem::unknownPiece: {
        const auto byte = static_cast<unsigned char>(e.detail);
        // Only visible ASCII is quoted. Control characters, spaces, bytes from 0x7f up and the
        // quote itself are written in hex, so a tab gives "byte 0x09".
        if (byte > ' ' && byte < 0x7f && byte != '\'') {
            detail[0] = '\'';
            detail[1] = e.detail;
            detail[2] = '\'';
            detailLength = 3;
        } else {
            const char* hex = "0123456789abcdef";
            std::memcpy(detail, "byte 0x", 7);
            detail[7] = hex[byte >> 4];
            detail[8] = hex[byte & 15];
            detailLength = 9;
        }
        break;
    }
    default:
        // Messages without a '%' never use this, so a detail of 0 does not reach the output.
        detail[0] = e.detail;
        detailLength = 1;
        break;
    }
    std::size_t n = 0;
    for (const char* m = fenProblemMessage(e.problem); *m && n < maxFenMessageLength; ++m) {
        if (*m != '%') {
            out[n++] = *m;
            continue;
        }
        for (std::size_t i = 0; i < detailLength && n < maxFenMessageLength; ++i)
            out[n++] = detail[i];
    }
    return n;
}

FenError readFen(std::string_view text, FenPosition& out, FenSyntax syntax) {
    if (text.size() > maxFenLength)
        return {FenProblem::tooLong, 0};
    // Line ends are trimmed here because they are not separators: a trailing newline would
    // otherwise become part of the last field.
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);

    // The fields; a seventh means too many.
    constexpr std::size_t maxFields = 7;
    std::array<std::string_view, maxFields> fields{};
    std::size_t count = 0;
    // Runs of separators are skipped, so no field is ever empty and later code may read its first
    // character. The loop stops at seven fields, however many follow.
    for (std::size_t i = 0; i < text.size() && count < maxFields;) {
        if (isSeparator(text[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && !isSeparator(text[end]))
            ++end;
        fields[count++] = text.substr(i, end - i);
        i = end;
    }
    // An EPD line: operations (an opcode starts with a letter) follow the
    // four position fields. What starts like one and is not, such as "x 1",
    // is read as bad counters.
    bool badOperations = false;
    if (syntax == FenSyntax::epd && count > 4 && isLetter(fields[4][0])) {
        // The fields are views into text, so the distance between the pointers is the offset just
        // after the fourth field. The operations are taken from text itself because the splitting
        // above has cut them at spaces and may have stopped early.
        const auto rest = static_cast<std::size_t>(fields[3].data() + fields[3].size() - text.data());
        badOperations = !areOperations(text.substr(rest));
        // Dropping to four fields skips the counters below. The failure is only noted, so that a
        // fault in the board or another position field is reported first.
        count = 4;
    }
    if (count != 4 && count != 6)
        return {FenProblem::fieldCount, 0};

    Board board;
    if (const FenError e = readBoard(fields[0], board); e.problem != FenProblem::ok)
        return e;

    const std::string_view side = fields[1];
    if (side != "w" && side != "b")
        return {FenProblem::badSideToMove, 0};

    CastlingRights castling = noCastling;
    if (fields[2] != "-") {
        if (fields[2].size() > 4)
            return {FenProblem::badCastlingField, 0};
        for (const char c : fields[2]) {
            const CastlingRights right = castlingRight(c);
            // Refuses a repeated letter as well as an unknown one: "KK" fails at the second K. The
            // order of the letters is free.
            if (right == noCastling || (castling & right))
                return {FenProblem::badCastlingField, 0};
            castling |= right;
        }
    }

    Square enPassant = -1;
    if (fields[3] != "-") {
        const std::string_view ep = fields[3];
        // The bounds keep both arguments of makeSquare between 0 and 7; "e3" becomes file 4 and
        // rank 2.
        if (ep.size() != 2 || ep[0] < 'a' || ep[0] > 'h' || ep[1] < '1' || ep[1] > '8')
            return {FenProblem::badEnPassantField, 0};
        enPassant = makeSquare(ep[0] - 'a', ep[1] - '1');
    }

    if (badOperations)
        return {FenProblem::badHalfmoveClock, 0};
    int halfmoveClock = 0;
    if (count == 6) {
        if (!isNumber(fields[4]))
            return {FenProblem::badHalfmoveClock, 0};
        if (!isNumber(fields[5]))
            return {FenProblem::badFullmoveNumber, 0};
        for (const char c : fields[4])
            halfmoveClock = halfmoveClock > (INT_MAX - 9) / 10 ? INT_MAX : halfmoveClock * 10 + (c - '0');
    }

    for (const Side s : {white, black}) {
        const char colour = s == white ? 'w' : 'b';
        if (board.kings[s] == 0)
            return {FenProblem::missingKing, colour};
        if (board.kings[s] > 1)
            return {FenProblem::extraKing, colour};
    }
    // Must come before the men are copied, since board.men holds no more than maxExtraMen entries.
    // The full starting position ends here, with 30 men beside the kings.
    if (board.pieces > maxExtraMen)
        return {FenProblem::materialNotCovered, 0};

    Position p;
    p.sideToMove = side == "w" ? white : black;
    p.whiteKing = board.kingSquare[white];
    p.blackKing = board.kingSquare[black];
    p.menCount = board.pieces;
    for (int i = 0; i < board.pieces; ++i)
        p.men[i] = board.men[i];
    switch (checkPosition(p)) {
    case PositionProblem::ok: break;
    case PositionProblem::pawnOnBackRank: return {FenProblem::pawnOnBackRank, 0};
    case PositionProblem::kingsAdjacent: return {FenProblem::kingsAdjacent, 0};
    default: return {FenProblem::sideNotToMoveInCheck, 0};
    }

    // Rights are tested one at a time so that the error can name the letter that fails.
    for (const char c : std::string_view("KQkq"))
        if ((castling & castlingRight(c)) && !castlingRightsPossible(p, castlingRight(c)))
            return {FenProblem::impossibleCastling, c};

    // Rights are searched until they are spent.
    if (!castlingRightsSearchable(p, castling))
        return {FenProblem::castlingNotCovered, 0};

    if (enPassant >= 0) {
        // The square must be one that a double push of the side not to move
        // has just passed; the position keeps it only where a pawn of the
        // side to move can take there.
        Position withSquare = p;
        withSquare.enPassant = enPassant;
        if (checkPosition(withSquare) != PositionProblem::ok)
            return {FenProblem::impossibleEnPassant, 0};
        Move moves[maxMoves];
        const int moveCount = legalMoves(withSquare, moves);
        // Going through legal moves rather than pawn placement rules out a capture that would
        // expose the king. If no pawn can take, the text is still accepted and out.enPassant keeps
        // the square as written.
        for (int i = 0; i < moveCount; ++i)
            if (moves[i].to == enPassant && pieceOn(withSquare, moves[i].from) == Piece::pawn)
                p.enPassant = enPassant;
    }

    out.position = p;
    out.castling = castling;
    out.enPassant = enPassant;
    out.halfmoveClock = halfmoveClock;
    return {};
}

// The counters come from the arguments, not from f.halfmoveClock, so a caller that wants the clock
// kept must pass it. out needs room for maxFenWriteLength bytes.
std::size_t writeFen(const FenPosition& f, char* out, int halfmoveClock, int fullmoveNumber) {
    const Position& p = f.position;
    std::size_t n = 0;
    for (int rank = rank8; rank >= 0; --rank) {
        int empty = 0;
        for (int file = 0; file < fileCount; ++file) {
            const Square s = makeSquare(file, rank);
            char letter = 0;
            if (s == p.whiteKing)
                letter = 'K';
            else if (s == p.blackKing)
                letter = 'k';
            else if (const Man* m = manOn(p, s))
                letter = pieceLetter(m->piece, m->owner);
            if (!letter) {
                ++empty;
                continue;
            }
            // A run of empty squares is written only when a man or the end of the rank closes it:
            // a king alone on e1 gives "4K3".
            if (empty)
                out[n++] = static_cast<char>('0' + empty);
            empty = 0;
            out[n++] = letter;
        }
        if (empty)
            out[n++] = static_cast<char>('0' + empty);
        if (rank > 0)
            out[n++] = '/';
    }
    out[n++] = ' ';
    out[n++] = p.sideToMove == white ? 'w' : 'b';
    out[n++] = ' ';
    if (f.castling == noCastling)
        out[n++] = '-';
    for (const char c : std::string_view("KQkq"))
        if (f.castling & castlingRight(c))
            out[n++] = c;
    out[n++] = ' ';
    // Uses the square kept as written, not the one in the position, so a square where no pawn can
    // take survives reading and writing.
    if (f.enPassant >= 0) {
        out[n++] = static_cast<char>('a' + fileOf(f.enPassant));
        out[n++] = static_cast<char>('1' + rankOf(f.enPassant));
    } else {
        out[n++] = '-';
    }
    for (int counter : {halfmoveClock, fullmoveNumber}) {
        out[n++] = ' ';
        char digits[12];
        int d = 0;
        unsigned value = counter < 0 ? 0u : static_cast<unsigned>(counter);
        // Digits come out lowest first and are written back in reverse: 42 is stored as 2, 4.
        // Testing at the end of the loop gives 0 its one digit, and negative counters are written
        // as 0.
        do {
            digits[d++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value);
        while (d)
            out[n++] = digits[--d];
    }
    return n;
}

}  // namespace kpk
