#pragma once

// kpkprobe --json over many positions in one run: their FENs written to a
// file, one a line, and each answer read as it arrives, parsed and handed
// with its position to a check. A line that is not JSON, one too many, or
// the first answer the check rejects ends the checking.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "chess_text.h"
#include "json.h"
#include "position/position.h"
#include "probe_process.h"
#include "support/temp_dir.h"

struct JsonAnswers {
    ProbeResult probe;
    std::size_t lines = 0;  // the answers read and checked
    bool ok = true;         // every one agreed
};

// check(doc, position) returns whether the answer in doc is right for the
// position, reporting what is not.
template <class Check>
JsonAnswers probeJsonAnswers(const std::vector<kpk::Position>& positions, const Check& check) {
    TempDir dir;
    {
        std::string input;
        for (const kpk::Position& p : positions)
            input += text::fen(p) + "\n";
        writeFile(dir / "positions.fen", input);
    }
    JsonAnswers answers;
    json::Document doc;
    answers.probe = streamProbe({"--json"}, (dir / "positions.fen").string(), [&](std::string_view t) {
        if (!answers.ok)
            return;
        if (answers.lines >= positions.size() || !doc.parse(t)) {
            ADD_FAILURE() << "line " << answers.lines << ": " << t.substr(0, 200);
            answers.ok = false;
            return;
        }
        answers.ok = check(doc, positions[answers.lines++]);
    });
    return answers;
}
