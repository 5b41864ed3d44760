#pragma once

// The tables of positions known from the chess literature: one a line,
// "FEN; category; plies or *; note", '#' starting a comment.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "chess_text.h"

namespace literature {

struct Known {
    std::string fen;
    std::string category;
    std::string plies;  // "*": not known
    std::string note;
};

inline std::string trimmed(const std::string& s) {
    const std::size_t a = s.find_first_not_of(' ');
    const std::size_t b = s.find_last_not_of(' ');
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

inline std::vector<Known> readKnown(const char* path) {
    std::ifstream in(path);
    std::vector<Known> known;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string field; std::getline(parts, field, ';');)
            fields.push_back(trimmed(field));
        EXPECT_EQ(fields.size(), 4u) << line;
        if (fields.size() == 4)
            known.push_back({fields[0], fields[1], fields[2], fields[3]});
    }
    return known;
}

// The position with the colours exchanged: the board turned round, the other
// side to move, and an en passant square on the rank it then stands on.
inline std::string exchanged(const std::string& fen) {
    std::string turned = text::exchangeColours(fen);
    std::istringstream fields(turned);
    std::string board, side, castling, passed;
    fields >> board >> side >> castling >> passed;
    if (passed == "-")
        return turned;
    const std::size_t at = board.size() + side.size() + castling.size() + 3;
    turned[at + 1] = static_cast<char>('1' + '8' - passed[1]);
    return turned;
}

}  // namespace literature
