#pragma once

// The texts kpkprobe writes: one JSON object a line in the shape of the
// Lichess tablebase answer, or a board picture with the verdict in words.
// Each function writes into a caller's buffer, which must hold
// maxAnswerLength bytes, and returns the length written.

#include <cstddef>
#include <string_view>

#include "answers/answer.h"

namespace kpk::probe {

// Writes text as the inside of a JSON string: quotes, backslashes and
// control characters escaped, valid UTF-8 kept, every byte that is not part
// of a valid UTF-8 sequence replaced by U+FFFD. Writes at most
// maxEscapedGrowth bytes for each byte of text.
inline constexpr std::size_t maxEscapedGrowth = 6;  // \u001f
std::size_t escapeJson(std::string_view text, char* out);

// The longest input echoed in full; longer lines are rejected and only
// their first echoedPrefixLength bytes are echoed, followed by "...".
inline constexpr std::size_t maxInputLength = maxFenLength;
inline constexpr std::size_t echoedPrefixLength = 80;

// Room for any one answer: the escaped input, every move (under 300 bytes
// each in JSON), a map.
inline constexpr std::size_t maxAnswerLength = 64 * 1024;
static_assert(maxInputLength * maxEscapedGrowth + maxMoves * 300 + 4 * 1024 < maxAnswerLength);

// An input line as it is echoed: the line, or the start of a longer one.
struct Echo {
    std::string_view text;
    bool truncated = false;
};

// {"fen": ..., "category": ..., "dtm": ..., "moves": [...]} and a newline.
std::size_t formatJson(const Echo& input, const Answer& a, char* out);

// What a command-line argument of fewer than four fields is told after its
// problem: most often it is a piece of a FEN that the shell split at its
// spaces.
inline constexpr std::string_view splitFenNote =
    "; each argument is one whole FEN: put it in quotes (with no FEN argument, "
    "positions are read from standard input)";

// {"fen": ..., "error": ...} and a newline; note follows the message.
std::size_t formatJsonError(const Echo& input, const FenError& e, char* out,
                            std::string_view note = {});

// The input, a board picture, the verdict, every move with its result, the
// map when asked for, and an empty line.
// mapKing chooses the king the map moves (white or black); any other value
// takes the defender's (loneKingSide).
std::size_t formatText(const Echo& input, const FenPosition& f, const Answer& a, bool map,
                       char* out, int mapKing = -1);

// kpkprobe: "<input>": <message><note>, and a newline.
std::size_t formatTextError(const Echo& input, const FenError& e, char* out,
                            std::string_view note = {});

}  // namespace kpk::probe
