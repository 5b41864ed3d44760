// A program that uses the tables as an engine would, for the process tests
// of the table files (table_files_test.cpp):
//
//   kpk_tables_child prepare FOLDER FORM MAN...  builds or maps the three-man
//       endings of the men given (P a white pawn, q a black queen...) in the
//       form (full or results), checks every position of each against the
//       independent solver, and prints the folder's counts
//   kpk_tables_child hold FOLDER MAN     the same for one ending, then prints
//       the memory of its file's mapping at once and at each line of input,
//       until its input ends
//   kpk_tables_child exit FOLDER         starts building every table on a
//       background thread and returns from main once a four-man ending is
//       being built
//
// FOLDER "-" uses none.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "cache/table_file.h"
#include "engine/engine.h"
#include "support/positions.h"
#include "support/reference_values.h"

using namespace kpk;

namespace {

Bitboards boardsOf(const Position& p) {
    Bitboards b;
    b.whiteMen = bit(p.whiteKing);
    b.blackMen = bit(p.blackKing);
    b.kings = b.whiteMen | b.blackMen;
    for (int i = 0; i < p.menCount; ++i) {
        (p.men[i].owner == white ? b.whiteMen : b.blackMen) |= bit(p.men[i].square);
        Bitboard* kinds[] = {nullptr, &b.pawns, &b.knights, &b.bishops, &b.rooks, &b.queens};
        *kinds[static_cast<int>(p.men[i].piece)] |= bit(p.men[i].square);
    }
    b.sideToMove = p.sideToMove;
    return b;
}

bool manOf(char c, Piece& piece, Side& owner) {
    const char* letters = "PNBRQ";
    const char* at = std::strchr(letters, c >= 'a' ? c - 'a' + 'A' : c);
    if (at == nullptr || c == '\0')
        return false;
    piece = static_cast<Piece>(1 + (at - letters));
    owner = c >= 'a' ? black : white;
    return true;
}

// Prepares the ending and counts the positions whose answer is not the
// solver's.
long prepareAndCheck(char man, TableForm form) {
    Piece piece;
    Side owner;
    if (!manOf(man, piece, owner))
        return -1;
    if (prepareTables(boardsOf(threeMen(white, 0, 63, piece, owner, 20)), 0, form) != ProbeStatus::ok)
        return -1;
    long wrong = 0;
    for (int side = 0; side < 2; ++side)
        for (int wk = 0; wk < 64; ++wk)
            for (int bk = 0; bk < 64; ++bk)
                for (int s = 0; s < 64; ++s) {
                    const Position p = threeMen(side, wk, bk, piece, owner, s);
                    if (checkPosition(p) != PositionProblem::ok)
                        continue;
                    const Value solved = support::referenceValue(p);
                    const EngineValue v = form == TableForm::full ? probeNow(boardsOf(p)) : probeResultNow(boardsOf(p));
                    wrong += v.status != ProbeStatus::ok || v.value.result != solved.result ||
                             (form == TableForm::full && (v.value.dtm != solved.dtm || v.value.dtz != solved.dtz));
                }
    return wrong;
}

void printCounts() {
    const TableFileCounts c = tableFileCounts();
    std::printf("mapped %ld written %ld refused %ld failures %ld\n", c.mapped, c.written, c.refused, c.writeFailures);
}

// The memory of the mapping of the file named name, in kB, from smaps.
void printMapping(const std::string& name) {
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    long rss = -1, pss = -1, shared = -1, priv = 0;
    while (std::getline(smaps, line)) {
        const bool header = line.find(" rw-") != std::string::npos || line.find(" r--") != std::string::npos ||
                            line.find(" r-x") != std::string::npos || line.find(" ---") != std::string::npos ||
                            line.find(" rwx") != std::string::npos;
        if (header && line.find('-') < line.find(' ')) {
            if (inside)
                break;
            inside = line.size() >= name.size() && line.compare(line.size() - name.size(), name.size(), name) == 0;
            continue;
        }
        if (!inside)
            continue;
        long kb = 0;
        char field[64];
        if (std::sscanf(line.c_str(), "%63[^:]: %ld kB", field, &kb) != 2)
            continue;
        const std::string f = field;
        if (f == "Rss")
            rss = kb;
        else if (f == "Pss")
            pss = kb;
        else if (f == "Shared_Clean")
            shared = kb;
        else if (f == "Private_Clean" || f == "Private_Dirty")
            priv += kb;
    }
    std::printf("rss %ld pss %ld shared %ld private %ld\n", rss, pss, shared, priv);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    const std::string command = argv[1];
    const char* folder = std::strcmp(argv[2], "-") == 0 ? nullptr : argv[2];
    if (!useTableFolder(folder)) {
        std::perror("useTableFolder");
        return 3;
    }
    if (command == "prepare" && argc >= 5) {
        const TableForm form = std::strcmp(argv[3], "results") == 0 ? TableForm::results : TableForm::full;
        long wrong = 0;
        for (int i = 4; i < argc; ++i)
            wrong += prepareAndCheck(argv[i][0], form);
        printCounts();
        std::printf("wrong %ld\n", wrong);
        return 0;
    }
    if (command == "hold" && argc == 4) {
        const long wrong = prepareAndCheck(argv[3][0], TableForm::full);
        printCounts();
        std::printf("wrong %ld\n", wrong);
        Piece piece = Piece::none;
        Side owner = white;
        if (!manOf(argv[3][0], piece, owner))
            return 2;
        const std::string name =
            cache::fileName(dtm::locate(threeMen(white, 0, 63, piece, owner, 20)).ending, TableForm::full);
        printMapping(name);
        for (std::string line; std::getline(std::cin, line);)
            printMapping(name);
        return 0;
    }
    if (command == "exit") {
        if (!startBuildingAll(2))
            return 4;
        // The three-man endings come first; then a four-man one is in hand.
        for (const Piece piece : {Piece::pawn, Piece::knight, Piece::bishop, Piece::rook, Piece::queen})
            while (tablesReady(boardsOf(threeMen(white, 0, 63, piece, white, 20))) != ProbeStatus::ok)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::printf("exiting\n");
        return 0;
    }
    return 2;
}
