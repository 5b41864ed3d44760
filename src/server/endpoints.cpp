/*
 * Turns the fen text of a request into a status and a JSON body. The replies about a position
 * share one path: echoOf trims or cuts the text, read parses it or fills in a 400 reply that ends
 * the call, and the result is then appended to the body. The two line replies go on in a loop of
 * answering, choosing a move and playing it. Answer and text sit in one Scratch per thread, so
 * each new answer overwrites the last, and whatever is still needed must be taken out first.
 * unbuiltEnding only looks up whether an ending's table is present.
 */
#include "server/endpoints.h"

#include <memory>

#include "answers/format.h"
#include "server/view.h"

namespace kpk::server {

namespace {

// A thread's room for one answer and its text.
struct Scratch {
    probe::Answer answer;
    char text[probe::maxAnswerLength];
};

Scratch& scratch() {
    // Built on a thread's first call and reused by its later ones; the buffers lie on the heap, so
    // thread storage holds just a pointer.
    thread_local const std::unique_ptr<Scratch> s(new Scratch);
    return *s;
}

// The fen parameter as kpkprobe takes a FEN argument; the echo is what the
// answer quotes.
probe::Echo echoOf(std::string_view fen) {
    if (!fen.empty() && fen.back() == '\r')
        fen.remove_suffix(1);
    // Over-long input keeps only a prefix to quote; the flag makes read report tooLong without
    // parsing that prefix as if it were the whole FEN.
    if (fen.size() > probe::maxInputLength)
        return {fen.substr(0, probe::echoedPrefixLength), true};
    return {fen, false};
}

// Reads fen into f; a rejected one gets kpkprobe's error line with status 400.
bool read(const probe::Echo& echo, FenPosition& f, Reply& out) {
    const FenError e =
        echo.truncated ? FenError{FenProblem::tooLong, 0} : readFen(echo.text, f, FenSyntax::fen);
    if (e.problem == FenProblem::ok)
        return true;
    char* text = scratch().text;
    out.status = 400;
    // The formatter fills text and returns the length while the arguments are evaluated, so assign
    // copies finished bytes and needs no terminator.
    out.body.assign(text, probe::formatJsonError(echo, e, text));
    return false;
}

void putEscaped(std::string& out, const probe::Echo& echo) {
    char* text = scratch().text;
    out.append(text, probe::escapeJson(echo.text, text));
    if (echo.truncated)
        out += "...";
}

void putOptional(std::string& out, const std::optional<int>& value) {
    if (value)
        out += std::to_string(*value);
    else
        out += "null";
}

const char* mapCell(char cell) {
    switch (cell) {
    case '+': return "\"win\"";
    case '=': return "\"draw\"";
    case '-': return "\"loss\"";
    case '#': return "\"mated\"";
    case '.': return "\"illegal\"";
    default: return nullptr;  // a man's letter
    }
}

// The longest line followed: far beyond the longest mate of these endings.
constexpr int maxLinePlies = 1024;

}  // namespace

void standardReply(std::string_view fen, Reply& out) {
    const probe::Echo echo = echoOf(fen);
    FenPosition f;
    if (!read(echo, f, out))
        return;
    Scratch& s = scratch();
    probe::answer(f, s.answer);
    out.status = 200;
    out.body.assign(s.text, probe::formatJson(echo, s.answer, s.text));
}

void lineReply(std::string_view fen, Reply& out) {
    const probe::Echo echo = echoOf(fen);
    FenPosition f;
    if (!read(echo, f, out))
        return;
    probe::Answer& a = scratch().answer;
    out.status = 200;
    out.body = "{\"fen\":\"";
    putEscaped(out.body, echo);
    out.body += "\",\"line\":[";
    probe::answer(f, a);
    // Ends at a draw, at a position without moves, or at the ply limit; a draw at the start leaves
    // the array empty.
    for (int ply = 0; ply < maxLinePlies && view::value(a).result != 0 && view::moveCount(a) > 0; ++ply) {
        const view::MoveView m = view::move(a, 0);
        if (ply)
            out.body += ',';
        out.body += "{\"uci\":\"";
        out.body += m.uci;
        out.body += "\",\"san\":\"";
        out.body += m.san;
        out.body += "\",\"dtm\":";
        putOptional(out.body, view::signedDtm(m.after));
        out.body += ",\"dtz\":";
        putOptional(out.body, m.dtz);
        out.body += '}';
        // Must come before the next answer: move 0 is looked up in a, which that call overwrites.
        f = view::after(f, a, 0);
        probe::answer(f, a);
    }
    out.body += "]}\n";
}

void mainlineReply(std::string_view fen, Reply& out) {
    const probe::Echo echo = echoOf(fen);
    FenPosition f;
    if (!read(echo, f, out))
        return;
    probe::Answer& a = scratch().answer;
    probe::answer(f, a);
    // Saved before the loop, which replaces both a and f, because winner and dtz describe the
    // starting position.
    const Value start = view::value(a);
    const Side mover = f.position.sideToMove;
    out.status = 200;
    out.body = "{\"fen\":\"";
    putEscaped(out.body, echo);
    out.body += "\",\"mainline\":[";
    for (int ply = 0; ply < maxLinePlies; ++ply) {
        const int best = view::dtzBestMove(a);
        if (best < 0)
            break;
        const view::MoveView m = view::move(a, best);
        // The zeroing or mating move is itself written before the loop stops.
        const bool last = a.moves[best].zeroing || a.moves[best].checkmate;
        if (ply)
            out.body += ',';
        out.body += "{\"uci\":\"";
        out.body += m.uci;
        out.body += "\",\"san\":\"";
        out.body += m.san;
        out.body += "\",\"dtz\":";
        putOptional(out.body, m.dtz);
        out.body += '}';
        if (last)
            break;
        f = view::after(f, a, best);
        probe::answer(f, a);
    }
    out.body += "],\"winner\":";
    // A positive result is a win for the side to move. With black to move and result -1, both
    // comparisons are false, hence equal, and the winner is "w".
    out.body += start.result == 0 ? "null" : (start.result > 0) == (mover == white) ? "\"w\"" : "\"b\"";
    // The sign follows the result: a loss with dtz 12 gives -12.
    const int dtz = start.result >= 0 ? start.dtz : -start.dtz;
    out.body += ",\"dtz\":" + std::to_string(dtz) + ",\"precise_dtz\":" + std::to_string(dtz) + "}\n";
}

void mapReply(std::string_view fen, Reply& out) {
    const probe::Echo echo = echoOf(fen);
    FenPosition f;
    if (!read(echo, f, out))
        return;
    char cells[squareCount];
    view::defenderMap(f, cells);
    out.status = 200;
    out.body = "{\"fen\":\"";
    putEscaped(out.body, echo);
    out.body += f.position.sideToMove == white ? "\",\"side_to_move\":\"white\"" : "\",\"side_to_move\":\"black\"";
    out.body += view::defender(f) == white ? ",\"defender\":\"white\"" : ",\"defender\":\"black\"";
    out.body += ",\"squares\":[";
    for (Square s = 0; s < squareCount; ++s) {
        if (s)
            out.body += ',';
        // A null word means the cell holds a man's letter, which is quoted as it stands.
        if (const char* word = mapCell(cells[s])) {
            out.body += word;
        } else {
            out.body += '"';
            out.body += cells[s];
            out.body += '"';
        }
    }
    out.body += "]}\n";
}

void missingFenReply(Reply& out) {
    out.status = 400;
    out.body = "{\"error\":\"the fen parameter is missing\"}\n";
}

int unbuiltEnding(std::string_view fen) {
    const probe::Echo echo = echoOf(fen);
    FenPosition f;
    // A rejected FEN needs no table, so it counts as nothing to build.
    if (echo.truncated || readFen(echo.text, f, FenSyntax::fen).problem != FenProblem::ok)
        return -1;
    Position p = f.position;
    p.enPassant = noSquare;  // the ending is the men's, whatever the last move
    const int e = dtm::locate(p).ending;
    // Acquire ordering lets a thread that sees a pointer stored with release also see the table
    // contents written before it.
    return dtm::endingTables[e].load(std::memory_order_acquire) == nullptr ? e : -1;
}

// Both strings are inserted unescaped, so they must already be valid inside a JSON string.
void buildFailedReply(std::string_view ending, std::string_view reason, Reply& out) {
    out.status = 503;
    out.body = "{\"error\":\"cannot build the tables for ";
    out.body += ending;
    out.body += ": ";
    out.body += reason;
    out.body += "\"}\n";
}

}  // namespace kpk::server
