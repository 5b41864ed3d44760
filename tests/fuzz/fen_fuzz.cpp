// libFuzzer target: any bytes as one input line of kpkprobe. The reader must
// accept or reject them without a fault; what it accepts (up to four men)
// must be a legal position that writes back to itself, its moves must lead
// to legal positions, and its answer and names must fit their buffers.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "answers/answer.h"
#include "answers/format.h"
#include "position/fen.h"
#include "position/notation.h"

namespace {

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

void checkAccepted(std::string_view text, const kpk::FenPosition& f) {
    require(kpk::checkPosition(f.position) == kpk::PositionProblem::ok, "an accepted position is legal");
    require(kpk::castlingRightsPossible(f.position, f.castling), "accepted rights fit the board");

    char fen[kpk::maxFenWriteLength];
    const std::size_t n = kpk::writeFen(f, fen);
    require(n <= kpk::maxFenWriteLength, "writeFen stays in its buffer");
    kpk::FenPosition back;
    require(kpk::readFen({fen, n}, back).problem == kpk::FenProblem::ok, "a written FEN reads back");
    const kpk::Position& p = f.position;
    const kpk::Position& q = back.position;
    bool sameMen = p.menCount == q.menCount;
    for (int i = 0; i < p.menCount && sameMen; ++i) {
        const kpk::Man* m = kpk::manOn(q, p.men[i].square);
        sameMen = m != nullptr && m->piece == p.men[i].piece && m->owner == p.men[i].owner;
    }
    require(p.sideToMove == q.sideToMove && p.whiteKing == q.whiteKing && p.blackKing == q.blackKing &&
                sameMen && p.enPassant == q.enPassant && back.castling == f.castling &&
                back.enPassant == f.enPassant,
            "a written FEN reads back as itself");

    kpk::Move moves[kpk::maxMoves];
    const int count = kpk::legalMoves(f.position, f.castling, moves);
    require(count >= 0 && count <= kpk::maxMoves, "the move count fits");
    for (int i = 0; i < count; ++i) {
        char name[kpk::maxSanLength];
        require(kpk::sanName(f.position, moves[i], name) <= kpk::maxSanLength, "SAN fits");
        require(kpk::checkPosition(kpk::play(f.position, moves[i])) == kpk::PositionProblem::ok,
                "every move leads to a legal position");
    }

    // Answers need the ending's tables: those of three men build at once,
    // a four-man ending takes seconds, which the fuzzer would spend on one
    // input; those are read and moved above, and answered once built.
    if (p.menCount == 2 &&
        kpk::dtm::endingTables[kpk::dtm::locate(p).ending].load(std::memory_order_acquire) == nullptr)
        return;
    static kpk::probe::Answer answer;
    kpk::probe::answer(f, answer);
    require(answer.moveCount == count, "the answer lists every legal move");
    static std::vector<char> out(kpk::probe::maxAnswerLength);
    require(kpk::probe::formatJson({text, false}, answer, out.data()) <= out.size(), "JSON fits");
    require(kpk::probe::formatText({text, false}, f, answer, true, out.data()) <= out.size(),
            "the text fits");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const kpk::FenSyntax syntax : {kpk::FenSyntax::fen, kpk::FenSyntax::epd}) {
        kpk::FenPosition f;
        const kpk::FenError e = kpk::readFen(text, f, syntax);
        if (e.problem == kpk::FenProblem::ok) {
            checkAccepted(text, f);
            continue;
        }
        char message[kpk::maxFenMessageLength];
        require(kpk::formatFenError(e, message) <= kpk::maxFenMessageLength, "a message fits");
        if (size <= kpk::probe::maxInputLength) {
            static std::vector<char> out(kpk::probe::maxAnswerLength);
            require(kpk::probe::formatJsonError({text, false}, e, out.data(),
                                                kpk::probe::splitFenNote) <= out.size(),
                    "a JSON error fits");
            require(kpk::probe::formatTextError({text, false}, e, out.data(),
                                                kpk::probe::splitFenNote) <= out.size(),
                    "a text error fits");
        }
    }
    return 0;
}
