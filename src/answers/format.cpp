/*
 * Writes answers and FEN errors as single JSON lines or as readable text with boards. The
 * formatters append through a Writer, which checks no bounds, so the caller must supply a large
 * enough buffer. They return the number of bytes written and add no closing NUL. Echoed input
 * passes through escapeJson in both forms, while values pass through small helpers that turn a
 * Value into a category, signed plies or a phrase. In text, moves are told from the mover's side,
 * in JSON from that of the side to move afterwards.
 */
#include "answers/format.h"

#include <cstring>

namespace kpk::probe {

namespace {

// Appends to a buffer known to be large enough.
struct Writer {
    // Stays at the buffer's beginning while at advances; pad and length measure from it.
    char* start;
    char* at;

    explicit Writer(char* out) : start(out), at(out) {}

    template <std::size_t n>
    void put(const char (&literal)[n]) {
        // n counts the literal's closing NUL, which is left out: "null" has n = 5 and writes 4
        // bytes. A partly filled char array must use the overload with a length instead.
        std::memcpy(at, literal, n - 1);
        at += n - 1;
    }
    void put(char c) { *at++ = c; }
    void put(const char* text, std::size_t n) {
        // memcpy may not be given a null pointer even for zero bytes, and an empty string_view can
        // hold one.
        if (n == 0)
            return;  // text may be null
        std::memcpy(at, text, n);
        at += n;
    }
    void putText(const char* text) { put(text, std::strlen(text)); }
    void putInt(int value) {
        if (value < 0) {
            put('-');
            value = -value;
        }
        // Digits come out lowest first and are written back in reverse: 305 is stored as 5, 0, 3.
        // The do loop runs at least once, so 0 prints as "0".
        char digits[12];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value);
        while (n)
            put(digits[--n]);
    }
    void putBool(bool b) {
        if (b)
            put("true");
        else
            put("false");
    }
    void putEscaped(const Echo& e) {
        // escapeJson writes straight at the cursor and returns its byte count, which moves the
        // cursor past the text.
        at += escapeJson(e.text, at);
        if (e.truncated)
            put("...");
    }
    // Fills with spaces until width bytes follow position from; text already that long gets none.
    void pad(std::size_t from, std::size_t width) {
        while (static_cast<std::size_t>(at - start) < from + width)
            put(' ');
    }
    std::size_t length() const { return static_cast<std::size_t>(at - start); }
};

bool isContinuation(unsigned char c) { return (c & 0xc0) == 0x80; }

// The length of the valid UTF-8 sequence at the start of text, or 0.
std::size_t validSequence(const unsigned char* text, std::size_t available) {
    // Needs at least one byte available. ASCII also yields 0, so escapeJson deals with it before
    // calling. The bytes e2 82 ac give 3, while ed a0 80, a surrogate, gives 0.
    const unsigned char c = text[0];
    std::size_t length = 0;
    // Only the second byte's range depends on the lead byte; later bytes need just be continuation
    // bytes.
    unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
    if (c >= 0xc2 && c <= 0xdf) {
        length = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
        length = 3;
        if (c == 0xe0)
            low = 0xa0;  // no overlong forms
        if (c == 0xed)
            high = 0x9f;  // no surrogates
    } else if (c >= 0xf0 && c <= 0xf4) {
        length = 4;
        if (c == 0xf0)
            low = 0x90;
        if (c == 0xf4)
            high = 0x8f;  // nothing above U+10FFFF
    }
    // The length test stands before the reads of text[1], so a sequence cut off by the end of the
    // text is refused without reading past it.
    if (length == 0 || length > available || text[1] < low || text[1] > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (!isContinuation(text[i]))
            return 0;
    return length;
}

void putCategory(Writer& w, const Value& d) {
    if (d.result > 0)
        w.put("\"win\"");
    else if (d.result < 0)
        w.put("\"loss\"");
    else
        w.put("\"draw\"");
}

// Signed plies: positive when the side to move mates, negative when it is
// mated, null for a draw.
void putDtm(Writer& w, const Value& d) {
    // Tests the result and not the depth, since checkmate has depth 0 too and must print 0, not
    // null. A loss in 32 plies prints -32.
    if (d.result == 0)
        w.put("null");
    else
        w.putInt(d.result > 0 ? d.dtm : -d.dtm);
}

// Signed plies to the next zeroing move: positive for a win, negative for a
// loss, 0 for a draw (and for checkmate).
void putDtz(Writer& w, const Value& d) { w.putInt(d.result >= 0 ? d.dtz : -d.dtz); }

// The depths Lichess gives from tables of other metrics (to conversion, to
// win under the fifty-move rule), which these tables do not hold.
void putUnknownDepths(Writer& w) { w.put(",\"dtc\":null,\"dtw\":null"); }

// The wins and losses of chess variants, which standard chess has none of.
void putNoVariant(Writer& w) { w.put(",\"variant_win\":false,\"variant_loss\":false"); }

// Whether the two sides have the same men: no side is the stronger.
bool equalMaterial(const Position& p) {
    // Only kinds and owners are copied, since squares play no part in the comparison.
    dtm::Material m;
    m.count = p.menCount;
    for (int i = 0; i < p.menCount; ++i) {
        m.piece[i] = p.men[i].piece;
        m.owner[i] = p.men[i].owner;
    }
    return dtm::sideStrength(m, white) == dtm::sideStrength(m, black);
}

const char* sideName(Side s) { return s == white ? "White" : "Black"; }

// "1 ply" or "5 plies".
void putPlies(Writer& w, int plies) {
    w.putInt(plies);
    if (plies == 1)
        w.put(" ply");
    else
        w.put(" plies");
}

// "mate in 17 (33 plies), zeroing in 5 plies" or "mated in 16 (32 plies),
// zeroing in 1 ply".
void putDepth(Writer& w, const Value& d) {
    // The winner plays both the first and the last ply, so a win has an odd count and rounds up:
    // 33 plies make 17 moves. A loss has an even count: 32 plies make 16.
    const int moves = d.result > 0 ? (d.dtm + 1) / 2 : d.dtm / 2;
    // The two literals differ in size, so the choice decays to a pointer and the length must be
    // passed by hand: 8 for "mate in ", 9 for "mated in ". Changing a text means changing its
    // number.
    w.put(d.result > 0 ? "mate in " : "mated in ", d.result > 0 ? 8 : 9);
    w.putInt(moves);
    w.put(" (");
    putPlies(w, d.dtm);
    w.put("), zeroing in ");
    putPlies(w, d.dtz);
}

// "; a draw by the fifty-move rule from the clock of 97 plies", where the
// rule turns the result.
void putFiftyMoveDraw(Writer& w, const Answer& a) {
    if (!a.fiftyMoveDraw)
        return;
    w.put("; a draw by the fifty-move rule from the clock of ");
    putPlies(w, a.clock);
}

void putBoard(Writer& w, const char cells[squareCount]) {
    // Rank 8 goes first, so that White's side is at the bottom.
    for (int rank = rank8; rank >= 0; --rank) {
        w.put("  ");
        w.put(static_cast<char>('1' + rank));
        w.put(' ');
        for (int file = 0; file < fileCount; ++file) {
            w.put(' ');
            w.put(cells[makeSquare(file, rank)]);
        }
        w.put('\n');
    }
    w.put("     a b c d e f g h\n");
}

}  // namespace

// One input byte can grow to six, as a control byte does, so out needs room for six times the text
// in the worst case. Invalid UTF-8 is replaced, not refused, which keeps the output valid whatever
// the input holds.
std::size_t escapeJson(std::string_view text, char* out) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    char* o = out;
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = bytes[i];
        // Printable ASCII other than the quote and backslash is copied as it is.
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
            *o++ = static_cast<char>(c);
            ++i;
            continue;
        }
        if (c < 0x80) {
            *o++ = '\\';
            switch (c) {
            case '"': *o++ = '"'; break;
            case '\\': *o++ = '\\'; break;
            case '\b': *o++ = 'b'; break;
            case '\f': *o++ = 'f'; break;
            case '\n': *o++ = 'n'; break;
            case '\r': *o++ = 'r'; break;
            case '\t': *o++ = 't'; break;
            default:
                // The backslash is already out, so five more bytes complete the escape: byte 0x1f
                // ends in u001f.
                std::memcpy(o, "u00", 3);
                o[3] = "0123456789abcdef"[c >> 4];
                o[4] = "0123456789abcdef"[c & 15];
                o += 5;
            }
            ++i;
            continue;
        }
        const std::size_t length = validSequence(bytes + i, n - i);
        // Only the one bad byte is skipped, so reading picks up again at the next: e2 followed by
        // '(' gives the replacement character and then '('.
        if (length == 0) {
            std::memcpy(o, "\xef\xbf\xbd", 3);  // U+FFFD, the replacement character
            o += 3;
            ++i;
            continue;
        }
        std::memcpy(o, bytes + i, length);
        o += length;
        i += length;
    }
    return static_cast<std::size_t>(o - out);
}

// The line break at the end is the only one written, as any in the input is escaped, so each
// answer takes exactly one line.
std::size_t formatJson(const Echo& input, const Answer& a, char* out) {
    Writer w(out);
    w.put("{\"fen\":\"");
    w.putEscaped(input);
    w.put("\",\"category\":");
    putCategory(w, a.value);
    w.put(",\"dtm\":");
    putDtm(w, a.value);
    w.put(",\"dtz\":");
    putDtz(w, a.value);
    // The same number as dtz, since Value holds just one such depth.
    w.put(",\"precise_dtz\":");
    putDtz(w, a.value);
    putUnknownDepths(w);
    w.put(",\"checkmate\":");
    w.putBool(a.checkmate);
    w.put(",\"stalemate\":");
    w.putBool(a.stalemate);
    putNoVariant(w);
    w.put(",\"insufficient_material\":");
    w.putBool(a.insufficientMaterial);
    w.put(",\"fifty_move_draw\":");
    w.putBool(a.fiftyMoveDraw);
    w.put(",\"moves\":[");
    for (int i = 0; i < a.moveCount; ++i) {
        const MoveAnswer& m = a.moves[i];
        // The comma goes before each move but the first, so a position without moves gives an
        // empty list.
        if (i)
            w.put(',');
        w.put("{\"uci\":\"");
        // Names are written by their stored lengths and need no closing NUL.
        w.put(m.uci, m.uciLength);
        w.put("\",\"san\":\"");
        w.put(m.san, m.sanLength);
        w.put("\",\"category\":");
        // Seen by the opponent, who is to move now: "loss" here means that the move wins. The dtm
        // and dtz signs follow the same view.
        putCategory(w, m.after);
        w.put(",\"dtm\":");
        putDtm(w, m.after);
        w.put(",\"dtz\":");
        putDtz(w, m.after);
        w.put(",\"precise_dtz\":");
        putDtz(w, m.after);
        putUnknownDepths(w);
        w.put(",\"zeroing\":");
        w.putBool(m.zeroing);
        w.put(",\"conversion\":");
        w.putBool(m.conversion);
        w.put(",\"checkmate\":");
        w.putBool(m.checkmate);
        w.put(",\"stalemate\":");
        w.putBool(m.stalemate);
        putNoVariant(w);
        w.put(",\"insufficient_material\":");
        w.putBool(m.insufficientMaterial);
        w.put(",\"fifty_move_draw\":");
        w.putBool(m.fiftyMoveDraw);
        w.put('}');
    }
    w.put("]}\n");
    return w.length();
}

std::size_t formatJsonError(const Echo& input, const FenError& e, char* out, std::string_view note) {
    Writer w(out);
    w.put("{\"fen\":\"");
    w.putEscaped(input);
    w.put("\",\"error\":\"");
    char message[maxFenMessageLength];
    // The message is built in a local buffer first because it must be escaped on its way into the
    // JSON string.
    w.at += escapeJson({message, formatFenError(e, message)}, w.at);
    // Follows the message directly, so a note must bring its own leading space or punctuation.
    w.at += escapeJson(note, w.at);
    w.put("\"}\n");
    return w.length();
}

std::size_t formatText(const Echo& input, const FenPosition& f, const Answer& a, bool map,
                       char* out, int mapKing) {
    const Position& p = f.position;
    Writer w(out);
    // Escaping keeps the echo on one line even if the input holds control characters.
    w.putEscaped(input);
    w.put('\n');

    char cells[squareCount];
    // cells serves twice: for the board here and, once that is printed, for the map, which
    // overwrites every square.
    std::memset(cells, '.', sizeof cells);
    // The kings are not in the men list and are placed apart; Piece::none gives the letter K.
    cells[p.whiteKing] = manLetter(Piece::none, white);
    cells[p.blackKing] = manLetter(Piece::none, black);
    for (int i = 0; i < p.menCount; ++i)
        cells[p.men[i].square] = manLetter(p.men[i].piece, p.men[i].owner);
    putBoard(w, cells);

    const char* mover = sideName(p.sideToMove);
    w.putText(mover);
    // Checkmate and stalemate are tested before the value, as they would otherwise read as a plain
    // loss or draw.
    if (a.checkmate) {
        w.put(" to move is checkmated\n");
    } else if (a.stalemate) {
        w.put(" to move is stalemated: draw\n");
    } else if (a.value.result > 0) {
        w.put(" to move wins: ");
        putDepth(w, a.value);
        putFiftyMoveDraw(w, a);
        w.put('\n');
    } else if (a.value.result < 0) {
        w.put(" to move loses: ");
        putDepth(w, a.value);
        putFiftyMoveDraw(w, a);
        w.put('\n');
    } else if (a.insufficientMaterial) {
        w.put(" to move: draw (insufficient material)\n");
    } else {
        w.put(" to move: draw\n");
    }

    for (int i = 0; i < a.moveCount; ++i) {
        const MoveAnswer& m = a.moves[i];
        const std::size_t lineStart = w.length();
        w.put("  ");
        w.put(m.san, m.sanLength);
        // Starts the results in one column: the indent of 2, the longest name, and 2 spaces of
        // gap.
        w.pad(lineStart, 2 + maxSanLength + 2);
        // The result for the mover.
        if (m.checkmate) {
            w.put("checkmates");
        } else if (m.stalemate) {
            w.put("stalemates: draw");
        } else if (m.after.result < 0) {
            w.put("wins: ");
            // Turns the opponent's loss into the mover's win, counting the move itself as one ply:
            // 32 after it becomes 33, "mate in 17". A zeroing move is itself the next zeroing
            // move, so its distance is 1; otherwise 4 becomes 5.
            putDepth(w, Value{1, m.after.dtm + 1, m.zeroing ? 1 : m.after.dtz + 1});
            if (m.fiftyMoveDraw)
                w.put("; a draw by the fifty-move rule");
        } else if (m.after.result > 0) {
            w.put("loses: ");
            // The mirror case: the opponent's win in 31 plies is the mover's loss in 32, "mated in
            // 16".
            putDepth(w, Value{-1, m.after.dtm + 1, m.zeroing ? 1 : m.after.dtz + 1});
            if (m.fiftyMoveDraw)
                w.put("; a draw by the fifty-move rule");
        } else if (m.insufficientMaterial) {
            w.put("draws (insufficient material)");
        } else {
            w.put("draws");
        }
        w.put('\n');
    }

    if (map) {
        // A mapKing that is neither colour leaves the choice to loneKingSide.
        const Side lone = mapKing == white || mapKing == black ? mapKing : loneKingSide(p);
        loneKingMap(f, lone, cells);
        w.put("The ");
        // Both colour names have five letters, so one length serves for either.
        w.put(lone == white ? "white" : "black", 5);
        if (lone == loneKingSide(p))
            w.put(" king (the defender's) on each square, ");
        else if (equalMaterial(p))
            w.put(" king on each square, ");
        else
            w.put(" king (the stronger side's) on each square, ");
        w.put(p.sideToMove == white ? "white" : "black", 5);
        w.put(" to move:\n");
        putBoard(w, cells);
        w.put("  + ");
        w.putText(mover);
        w.put(" wins, = draw, - ");
        w.putText(mover);
        w.put(" loses, # ");
        w.putText(mover);
        w.put(" is checkmated, . the king cannot stand there\n");
        if (f.castling != noCastling)
            w.put("  castling: a king moved off its square has no rights; the other side keeps its own\n");
    }
    // The blank line sets this answer off from the next.
    w.put('\n');
    return w.length();
}

std::size_t formatTextError(const Echo& input, const FenError& e, char* out, std::string_view note) {
    Writer w(out);
    w.put("kpkprobe: \"");
    w.putEscaped(input);
    w.put("\": ");
    // Written straight into the output, as plain text needs no escaping of the message.
    w.at += formatFenError(e, w.at);
    w.put(note.data(), note.size());
    w.put('\n');
    return w.length();
}

}  // namespace kpk::probe
