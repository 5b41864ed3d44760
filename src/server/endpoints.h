#pragma once

// The bodies the server answers with, apart from HTTP: each endpoint takes
// the fen parameter as it came and gives a status and a JSON body.

#include <string>
#include <string_view>

namespace kpk::server {

struct Reply {
    int status = 200;
    std::string body;
};

// GET /standard?fen=FEN: exactly the line kpkprobe --json writes for FEN,
// status 200, or its {"fen", "error"} line with status 400.
void standardReply(std::string_view fen, Reply& out);

// GET /standard/line?fen=FEN: {"fen": FEN, "line": [{"uci", "san", "dtm",
// "dtz"}, ...]}, the moves both sides play, each the first of its position's
// list, from FEN until mate; empty for a draw. Each dtm is the value after
// the move for the side then to move, as in the move lists.
void lineReply(std::string_view fen, Reply& out);

// GET /standard/mainline?fen=FEN, in the shape Lichess gives: {"fen",
// "mainline": [{"uci", "san", "dtz"}, ...], "winner", "dtz", "precise_dtz"}:
// the moves of best play by DTZ up to the next zeroing move or mate (empty
// for a draw), each dtz the value after the move for the side then to move;
// winner "w", "b" or null for a draw; the position's own dtz.
void mainlineReply(std::string_view fen, Reply& out);

// GET /standard/map?fen=FEN: {"fen", "side_to_move", "defender", "squares"}:
// for each square from a1 (0) to h8 (63), what FEN's result for the side to
// move would be with the defending king there: "win", "draw", "loss",
// "mated" (checkmated at once), "illegal" (the king cannot stand there), or
// the FEN letter of the man on that square.
void mapReply(std::string_view fen, Reply& out);

// The answer when the fen parameter is missing.
void missingFenReply(Reply& out);

// The ending whose tables the answer about fen needs and that is not built
// yet, or -1: built, or a FEN that is rejected without reading any table.
// The endings its captures and promotions lead to come with it.
int unbuiltEnding(std::string_view fen);

// The answer when the tables of an ending cannot be built: 503 with
// {"error": "cannot build the tables for KPvKP: out of memory"}.
void buildFailedReply(std::string_view ending, std::string_view reason, Reply& out);

// The web page, compiled into the program.
extern const std::string_view page;

}  // namespace kpk::server
