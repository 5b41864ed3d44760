// kpkprobe as a process: what it writes, where, and with which exit status,
// for good, bad, long, binary and interactive input.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <utility>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/sanitized.h"
#include "json.h"
#include "probe_process.h"
#include "version.h"

namespace {

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

constexpr const char* goodFen = "8/8/8/8/8/8/4P3/4K2k w - - 0 1";

// What an argument of fewer than four fields is told besides its problem:
// most often it is a piece of a FEN that the shell split at its spaces.
constexpr const char* splitNote =
    "; each argument is one whole FEN: put it in quotes (with no FEN argument, "
    "positions are read from standard input)";
constexpr const char* drawnFen = "8/8/8/4k3/8/8/4P3/4K3 w - - 0 1";

}  // namespace

// Each rejected input gets one line naming the problem: on standard error
// for people, as a JSON line with --json. A line of standard input gets the
// same verdict as the argument, but for the note on quoting, blank lines
// (skipped) and EPD operations (allowed).
TEST(Kpkprobe, RejectsBadInputWithItsReason) {
    struct Case {
        std::string fen;
        std::string message;
        std::string echoed;  // the input as quoted; empty: the input itself
        bool sameAsLine = true;
    };
    const Case cases[] = {
        {"8/8/8/8/8/8/4P3/4K2k w - - 0", "a FEN needs six fields separated by spaces (or four, without the move counters)", ""},
        {"hello", std::string("a FEN needs six fields separated by spaces (or four, without the move counters)") + splitNote, "", false},
        {"   ", std::string("a FEN needs six fields separated by spaces (or four, without the move counters)") + splitNote, "", false},
        {"8/8/8/8/8/8/4P3/4K2k w", std::string("a FEN needs six fields separated by spaces (or four, without the move counters)") + splitNote, "", false},
        {"9/8/8/8/8/8/4P3/4K2k w - - 0 1", "rank 8 does not add up to eight squares", ""},
        {"17/8/8/8/8/8/4P3/4K2k w - - 0 1", "rank 8 does not add up to eight squares", ""},
        {"8/8/8/8/8/8/4P3/44k w - - 0 1", "rank 1 does not add up to eight squares", ""},
        {"8/8/8/8/8/8/4P3/K0k6 w - - 0 1", "rank 1 does not add up to eight squares", ""},
        {"8/8/8/8/8/8/4K2k w - - 0 1", "the board needs eight ranks separated by '/'", ""},
        {"8/8/8/8/8/8/4P3/4K2k1 w - - 0 1", "rank 1 does not add up to eight squares", ""},
        {"8/8/8/8/8/8/4P3/4K1k w - - 0 1", "rank 1 does not add up to eight squares", ""},
        {"8/8/8/8/8/8/4Z3/4K2k w - - 0 1", "unknown piece letter 'Z'", ""},
        {"8/8/8/8/8/8/4\x7f" "3/4K2k w - - 0 1", "unknown piece letter byte 0x7f", ""},
        {"8/8/8/8/8/8/4\xff" "3/4K2k w - - 0 1", "unknown piece letter byte 0xff",
         "8/8/8/8/8/8/4\xef\xbf\xbd" "3/4K2k w - - 0 1"},
        {"8/8/8/8/8/8/4P3/4K2k w \"\\ - 0 1", "the castling field must be - or distinct letters of KQkq",
         "8/8/8/8/8/8/4P3/4K2k w \\\"\\\\ - 0 1"},
        {"8/8/8/8/8/8/4P3/7k w - - 0 1", "the white king is missing", ""},
        {"8/8/8/8/8/8/4P3/4K3 b - - 0 1", "the black king is missing", ""},
        {"8/8/8/8/8/8/4P3/K3K2k w - - 0 1", "more than one white king", ""},
        {"8/8/8/8/8/8/2PPP3/4K2k w - - 0 1", "material not covered: only positions of at most four men, the two kings and at most two more (pawns, knights, bishops, rooks or queens of either colour)", ""},
        {"8/8/8/8/8/8/2ppP3/4K2k w - - 0 1", "material not covered: only positions of at most four men, the two kings and at most two more (pawns, knights, bishops, rooks or queens of either colour)", ""},
        {"P7/8/8/8/8/8/8/4K2k w - - 0 1", "a pawn on the first or eighth rank", ""},
        {"8/8/8/8/8/8/8/4Kk2 b - - 0 1", "the kings stand next to each other", ""},
        {"4k3/8/8/8/8/8/8/4K2Q w - - 0 1", "", ""},  // accepted
        {"7k/8/8/8/8/8/8/4K2Q w - - 0 1", "the side not to move is in check", ""},
        {"7k/8/8/8/8/8/8/4K3 - - - 0 1", "the side to move must be w or b", ""},
        {"7k/8/8/8/8/8/8/4K2R w Kx - 0 1", "the castling field must be - or distinct letters of KQkq", ""},
        {"k7/8/8/8/8/8/8/4K2R w Q - 0 1", "castling right Q needs its king and rook on their original squares", ""},
        {"k7/8/8/8/8/8/8/4K2R w q - 0 1", "castling right q needs its king and rook on their original squares", ""},
        {"7k/8/8/8/8/8/8/4K3 w - x 0 1", "the en passant field must be - or a square", ""},
        {"7k/8/8/8/4P3/8/8/4K3 w - e3 0 1", "the en passant square is not just behind a pawn of the side not to move that has just advanced two squares", ""},
        {"8/8/3K4/4p3/8/8/8/k7 w - e6 0 1", "the en passant square is not just behind a pawn of the side not to move that has just advanced two squares", ""},
        {"7k/8/8/8/8/8/8/4K3 w - - x 1", "the halfmove clock must be a whole number from 0", ""},
        {"8/8/8/8/8/8/1Rk5/K7 b - - x 1", "the halfmove clock must be a whole number from 0", ""},
        {"7k/8/8/8/8/8/8/4K3 w - - 0 -1", "the fullmove number must be a whole number from 0", ""},
        {std::string(5000, '8'), "longer than 4096 bytes", std::string(80, '8') + "..."},
        {"8/8/8/8/8/8/4P3/4K2k w - - bm Kd2;", "the halfmove clock must be a whole number from 0", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.fen.substr(0, 100)));
        const std::string echoed = c.echoed.empty() ? c.fen : c.echoed;
        const ProbeResult text = runProbe({c.fen});
        const ProbeResult jsonLine = runProbe({"--json", c.fen});
        if (c.sameAsLine) {
            const ProbeResult line = runProbe({}, c.fen + "\n");
            EXPECT_EQ(line.exitStatus, text.exitStatus);
            EXPECT_EQ(line.out, text.out);
            EXPECT_EQ(line.err, text.err);
        }
        if (c.message.empty()) {
            EXPECT_EQ(text.exitStatus, 0);
            EXPECT_EQ(text.err, "");
            continue;
        }
        EXPECT_EQ(text.exitStatus, 2);
        EXPECT_EQ(text.out, "");
        EXPECT_EQ(text.err, std::string("kpkprobe: \"") + echoed + "\": " + c.message + "\n");
        EXPECT_EQ(jsonLine.exitStatus, 2);
        EXPECT_EQ(jsonLine.err, "");
        EXPECT_EQ(jsonLine.out, std::string("{\"fen\":\"") + echoed + "\",\"error\":\"" + c.message + "\"}\n");
    }
}

// A FEN left unquoted reaches the program as six arguments, each rejected
// with a note on quoting; so does "-", which some programs take for
// standard input.
TEST(Kpkprobe, TellsAFenSplitIntoArgumentsToQuoteIt) {
    const ProbeResult split = runProbe({"8/8/8/4k3/8/8/4P3/4K3", "w", "-", "-", "0", "1"});
    EXPECT_EQ(split.exitStatus, 2);
    EXPECT_EQ(split.out, "");
    const auto lines = linesOf(split.err);
    ASSERT_EQ(lines.size(), 6u);
    const std::string fieldCount =
        "a FEN needs six fields separated by spaces (or four, without the move counters)";
    EXPECT_EQ(lines[0], "kpkprobe: \"8/8/8/4k3/8/8/4P3/4K3\": " + fieldCount + splitNote);
    // The note once: the other pieces name their problem only.
    EXPECT_EQ(lines[1], "kpkprobe: \"w\": " + fieldCount);
    for (std::size_t i = 1; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].find(splitNote), std::string::npos) << lines[i];

    const ProbeResult dash = runProbe({"--json", "-"}, std::string(goodFen) + "\n");
    EXPECT_EQ(dash.exitStatus, 2);
    const std::string line = dash.out.substr(0, dash.out.find('\n'));
    json::Document doc;
    ASSERT_TRUE(doc.parse(line));
    EXPECT_NE(doc.member(doc.root(), "error")->text.find(splitNote), std::string::npos);

    // Five fields are a FEN with a field missing, not a split one; nor is a
    // line of standard input ever split by the shell.
    const std::string five = "8/8/8/8/8/8/4P3/4K2k w - - 0";
    EXPECT_EQ(runProbe({five}).err.find(splitNote), std::string::npos);
    const ProbeResult piped = runProbe({}, "8/8/8/8/8/8/4P3/4K2k\n");
    EXPECT_EQ(piped.exitStatus, 2);
    EXPECT_EQ(piped.err.find(splitNote), std::string::npos);
}

// Files from Windows: a byte order mark before the first line, CRLF line
// ends. The mark is skipped at the start of the input only.
TEST(Kpkprobe, ReadsWindowsTextFiles) {
    const std::string bom = "\xef\xbb\xbf";
    const ProbeResult r = runProbe({"--json"}, bom + goodFen + "\r\n" + drawnFen + "\r\n");
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    const auto lines = linesOf(r.out);
    ASSERT_EQ(lines.size(), 2u);
    json::Document doc;
    ASSERT_TRUE(doc.parse(lines[0]));
    EXPECT_EQ(doc.member(doc.root(), "fen")->text, goodFen);
    EXPECT_NE(doc.member(doc.root(), "moves"), nullptr);

    const ProbeResult later = runProbe({"--json"}, std::string(goodFen) + "\n" + bom + goodFen + "\n");
    EXPECT_EQ(later.exitStatus, 2);
    EXPECT_NE(later.out.find("unknown piece letter byte 0xef"), std::string::npos);
}

// A line of the longest length read, with a CRLF end, is answered wherever
// it falls in the input: here its carriage return is the last byte of the
// first block the program reads, its newline the first of the next.
TEST(Kpkprobe, LongestLineWithCrlfAcrossReads) {
    std::string line = std::string(drawnFen).substr(0, std::string(drawnFen).size() - 4) + " c0 \"";
    line += std::string(4096 - line.size() - 2, 'x') + "\";";
    ASSERT_EQ(line.size(), 4096u);
    const std::size_t block = std::size_t{1} << 20;
    const std::string input = std::string(block - line.size() - 1, '\n') + line + "\r\n";
    const ProbeResult r = runProbe({"--json"}, input);
    EXPECT_EQ(r.exitStatus, 0) << r.out.substr(0, 200);
    EXPECT_EQ(r.out.rfind("{\"fen\":\"" + std::string(drawnFen).substr(0, 20), 0), 0u) << r.out.substr(0, 200);
}

TEST(Kpkprobe, AnswersTheOthersAndSaysSomeWereRejected) {
    const ProbeResult mixed = runProbe({goodFen, "nonsense", drawnFen});
    EXPECT_EQ(mixed.exitStatus, 2);
    const auto err = linesOf(mixed.err);
    ASSERT_EQ(err.size(), 1u);
    EXPECT_EQ(err[0], std::string("kpkprobe: \"nonsense\": a FEN needs six fields separated by spaces (or four, without the move counters)") + splitNote);
    const std::size_t first = mixed.out.find(goodFen);
    const std::size_t second = mixed.out.find(drawnFen);
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    EXPECT_LT(first, second);

    const ProbeResult good = runProbe({goodFen, drawnFen});
    EXPECT_EQ(good.exitStatus, 0);
    EXPECT_EQ(good.err, "");

    // On standard input: input order, blank lines skipped.
    const std::string input = std::string(goodFen) + "\n\n   \r\nnonsense\n" + drawnFen +
                              "\r\n8/8/8/8/8/8/4P3/4K2k_b_-_-\n"
                              "8/8/8/8/8/8/4P3/4K2k b - - bm Kg2; id \"x\";\n" + goodFen;
    const ProbeResult piped = runProbe({"--json"}, input);
    EXPECT_EQ(piped.exitStatus, 2);
    EXPECT_EQ(piped.err, "");
    const auto lines = linesOf(piped.out);
    ASSERT_EQ(lines.size(), 6u);
    const char* fens[] = {goodFen, "nonsense", drawnFen, "8/8/8/8/8/8/4P3/4K2k_b_-_-",
                          "8/8/8/8/8/8/4P3/4K2k b - - bm Kg2; id \\\"x\\\";", goodFen};
    json::Document doc;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        ASSERT_TRUE(doc.parse(lines[i]));
        EXPECT_EQ(doc.member(doc.root(), "fen")->text, fens[i]);
        EXPECT_EQ(doc.member(doc.root(), "error") != nullptr, i == 1);
    }
    EXPECT_EQ(runProbe({"--json"}, std::string(goodFen) + "\n" + drawnFen + "\n").exitStatus, 0);
    EXPECT_EQ(runProbe({"--json"}, "").exitStatus, 0);
}

TEST(Kpkprobe, CommandLine) {
    const ProbeResult help = runProbe({"--help"});
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_EQ(help.out.rfind("Usage: kpkprobe [--json] [--map[=white|black]] [--threads N] [FEN ...]\n", 0), 0u);
    EXPECT_EQ(help.err, "");
    const ProbeResult version = runProbe({"--version"});
    EXPECT_EQ(version.exitStatus, 0);
    EXPECT_EQ(version.out, std::string("kpkprobe ") + KPK_VERSION + "\n");

    const ProbeResult unknown = runProbe({"--jsno", goodFen});
    EXPECT_EQ(unknown.exitStatus, 2);
    EXPECT_EQ(unknown.out, "");
    EXPECT_EQ(unknown.err, "kpkprobe: unknown option \"--jsno\"; try kpkprobe --help\n");
    const ProbeResult both = runProbe({"--json", "--map", goodFen});
    EXPECT_EQ(both.exitStatus, 2);
    EXPECT_EQ(both.out, "");
    EXPECT_NE(both.err, "");

    // After --, everything is a position.
    const ProbeResult dashes = runProbe({"--json", "--", "--help"});
    EXPECT_EQ(dashes.exitStatus, 2);
    EXPECT_NE(dashes.out.find("\"fen\":\"--help\",\"error\""), std::string::npos);
}

// Every option with a value takes it both ways, once; a wrong combination
// is told why it is wrong.
TEST(Kpkprobe, OptionsWithValues) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* err;  // a piece of standard error, or "" for none at all
    };
    const std::string fen = goodFen;
    const Case cases[] = {
        {{"--threads", "2", fen}, 0, ""},
        {{"--threads=1", "--json", fen}, 0, ""},
        {{"--threads", "0", fen}, 0, ""},
        {{"--threads", "x", fen}, 2, "--threads takes a whole number of threads"},
        {{"--threads=2000", fen}, 2, "--threads takes a whole number of threads"},
        {{"--threads", "1", "--threads", "2", fen}, 2, "--threads is given twice"},
        {{fen, "--threads"}, 2, "--threads needs a number of threads"},
        {{"--stats=KQvK"}, 0, ""},
        {{"--stats", "KQvK", "--threads=2"}, 0, ""},
        {{"--stats", "KQvK", "--stats", "KRvK"}, 2, "--stats is given twice"},
        {{"--map", "--stats", "KQvK"}, 2, "--map draws the ending around a position, and --stats takes no position"},
        {{"--stats", "KQvK", fen}, 2, "--stats answers an ending, not positions"},
        {{"--serve=0", fen}, 2, "--serve answers over HTTP and takes no FEN"},
        {{"--serve", "0", "--serve", "0"}, 2, "--serve is given twice"},
        {{"--serve=0", "--serve=1"}, 2, "--serve is given twice"},
        {{"--stats", "KQvK", "--serve", "0"}, 2, "two different runs"},
        {{"--prepare", fen}, 2, "--prepare builds the tables before --serve opens its port"},
        {{"--map=grey", fen}, 2, "--map takes white or black"},
        {{"--map", "white", fen}, 0, ""},
    };
    for (const Case& c : cases) {
        std::string named;
        for (const std::string& a : c.args)
            named += a + " ";
        SCOPED_TRACE(named);
        const ProbeResult r = runProbe(c.args);
        EXPECT_EQ(r.exitStatus, c.status) << r.err;
        if (*c.err == '\0') {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        }
        if (c.status != 0) {
            EXPECT_EQ(r.out, "");
        }
    }
    // "--map white": the next argument names the king, it is not a FEN.
    const std::string map = runProbe({"--map", "white", fen}).out;
    EXPECT_NE(map.find("The white king"), std::string::npos) << map;
}

// With the same men on both sides neither is the stronger: the map says
// which king it moves and nothing more.
TEST(Kpkprobe, MapOfEqualMaterialNamesNoStrongerSide) {
    const char* fen = "8/8/8/4k3/3n4/2N5/8/4K3 w - - 0 1";
    const std::string white = runProbe({"--map=white", fen}).out;
    EXPECT_NE(white.find("The white king on each square, white to move:"), std::string::npos) << white;
    EXPECT_EQ(white.find("stronger"), std::string::npos) << white;
    const std::string black = runProbe({"--map", fen}).out;
    EXPECT_NE(black.find("The black king (the defender's) on each square"), std::string::npos) << black;
    // Unequal men: the other king is the stronger side's.
    const std::string stronger = runProbe({"--map=white", goodFen}).out;
    EXPECT_NE(stronger.find("king (the stronger side's) on each square"), std::string::npos) << stronger;
}

// The FEN board of men given as {letter, square}.
std::string boardOf(const std::vector<std::pair<char, int>>& men) {
    char cells[64];
    std::fill(std::begin(cells), std::end(cells), '1');
    for (const auto& [letter, square] : men)
        cells[square] = letter;
    std::string board;
    for (int rank = 7; rank >= 0; --rank) {
        int empty = 0;
        for (int file = 0; file < 8; ++file) {
            const char c = cells[rank * 8 + file];
            if (c == '1') {
                ++empty;
                continue;
            }
            if (empty)
                board += static_cast<char>('0' + empty);
            empty = 0;
            board += c;
        }
        if (empty)
            board += static_cast<char>('0' + empty);
        if (rank)
            board += '/';
    }
    return board;
}

// The map of a position with castling rights: each square is the position
// with the moved king there, its own rights gone (a king that moves loses
// them) and the other side's kept; on its own square the king keeps them.
// Each cell is held to kpkprobe's answer about that position.
TEST(Kpkprobe, MapUnderCastlingRights) {
    const int e1 = 4, h1 = 7, e8 = 60, h8 = 63;
    for (const bool whiteKing : {false, true}) {
        SCOPED_TRACE(whiteKing ? "the white king" : "the black king");
        const std::string fen = "4k2r/8/8/8/8/8/8/4K2R w Kk - 0 1";
        const ProbeResult r = runProbe({whiteKing ? "--map=white" : "--map=black", fen});
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        const auto lines = linesOf(r.out);
        std::size_t at = 0;
        while (at < lines.size() && lines[at].find(" on each square, white to move:") == std::string::npos)
            ++at;
        ASSERT_LT(at + 11, lines.size()) << r.out;
        EXPECT_EQ(lines[at + 11], "  castling: a king moved off its square has no rights; the other side keeps its own");
        // The positions of the map, asked one by one.
        std::vector<std::string> fens;
        std::vector<int> squares;
        for (int s = 0; s < 64; ++s) {
            if (s == e1 || s == h1 || s == e8 || s == h8)
                continue;
            const std::string board = boardOf({{'K', whiteKing ? s : e1}, {'R', h1}, {'k', whiteKing ? e8 : s}, {'r', h8}});
            fens.push_back(board + (whiteKing ? " w k - 0 1" : " w K - 0 1"));
            squares.push_back(s);
        }
        fens.push_back(fen);
        squares.push_back(whiteKing ? e1 : e8);
        const ProbeResult asked = runProbe([&] {
            std::vector<std::string> args{"--json", "--"};
            args.insert(args.end(), fens.begin(), fens.end());
            return args;
        }());
        const auto answers = linesOf(asked.out);
        ASSERT_EQ(answers.size(), fens.size());
        int standable = 0;
        for (std::size_t i = 0; i < fens.size(); ++i) {
            SCOPED_TRACE(fens[i]);
            json::Document doc;
            ASSERT_TRUE(doc.parse(answers[i]));
            char want = '.';
            if (doc.member(doc.root(), "error") == nullptr) {
                const std::string category(doc.member(doc.root(), "category")->text);
                const bool mated = doc.member(doc.root(), "checkmate")->truth;
                want = category == "win" ? '+' : category == "draw" ? '=' : mated ? '#' : '-';
                ++standable;
            }
            const int s = squares[i];
            EXPECT_EQ(lines[at + 1 + (7 - s / 8)][5 + 2 * (s % 8)], want) << "square " << s;
        }
        // Most squares hold the king: only those next to the other king or
        // in check with the other side to move do not.
        EXPECT_GT(standable, 45);
    }
}

// kpkprobe run with its address space limited (as by ulimit -v) from
// before its exec.
ProbeResult runLimited(const std::vector<std::string>& args, rlim_t addressSpace) {
    TempDir dir;
    const int out = openFile(dir / "out", O_WRONLY | O_CREAT | O_TRUNC);
    const int err = openFile(dir / "err", O_WRONLY | O_CREAT | O_TRUNC);
    ProbeResult result;
    std::vector<std::string> argv = {KPKPROBE_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const rlimit limit{addressSpace, addressSpace};
        if (setrlimit(RLIMIT_AS, &limit) != 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
            _exit(127);
        close(0);
        execv(cargv[0], cargv.data());
        _exit(127);
    }
    waitProbe(pid, result);
    close(out);
    close(err);
    result.out = readFile(dir / "out");
    result.err = readFile(dir / "err");
    return result;
}

// Tables that do not fit in the memory the process may have: the run says
// which ending and why, after the answers before, and ends with status 1
// instead of aborting; what fits is still answered.
TEST(Kpkprobe, TablesBeyondTheMemoryLimitAreAnError) {
    if (kpk::support::sanitized)
        GTEST_SKIP() << "an address-space cap and the sanitizers' shadow memory do not mix";
    const rlim_t limit = rlim_t{200} << 20;
    const std::string threeMen = "8/8/8/5k2/8/8/1Q6/K7 w - - 0 1";
    const ProbeResult fits = runLimited({threeMen}, limit);
    EXPECT_EQ(fits.exitStatus, 0) << fits.err;
    EXPECT_EQ(fits.signal, 0);
    EXPECT_NE(fits.out.find("White to move wins"), std::string::npos) << fits.out;

    const ProbeResult r = runLimited({"--json", threeMen, "8/8/8/Pp6/8/8/2k5/K7 w - - 0 1"}, limit);
    EXPECT_EQ(r.signal, 0) << r.err;
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    const auto lines = linesOf(r.out);
    ASSERT_EQ(lines.size(), 1u) << r.out;
    EXPECT_EQ(lines[0].rfind("{\"fen\":\"" + threeMen + "\",\"category\":\"win\"", 0), 0u) << lines[0];
    const std::string start = "kpkprobe: cannot build the tables for K";
    const std::string end = ": out of memory\n";
    EXPECT_EQ(r.err.rfind(start, 0), 0u) << r.err;
    EXPECT_TRUE(r.err.size() > end.size() && r.err.substr(r.err.size() - end.size()) == end) << r.err;
    EXPECT_EQ(linesOf(r.err).size(), 1u) << r.err;

    const ProbeResult stats = runLimited({"--stats", "KPvKP"}, limit);
    EXPECT_EQ(stats.signal, 0) << stats.err;
    EXPECT_EQ(stats.exitStatus, 1) << stats.err;
    EXPECT_EQ(stats.err.rfind(start, 0), 0u) << stats.err;
}

TEST(Kpkprobe, TellsEachResultInWords) {
    struct Case {
        const char* fen;
        const char* verdict;
        const char* firstMove;  // the best move's line
    };
    const Case cases[] = {
        {"6k1/8/6K1/8/8/8/8/R7 w - -", "White to move wins: mate in 1 (1 ply), zeroing in 1 ply", "  Ra8#     checkmates"},
        {"R5k1/8/6K1/8/8/8/8/8 b - -", "Black to move is checkmated", nullptr},
        {"7k/5K2/6P1/8/8/8/8/8 b - -", "Black to move is stalemated: draw", nullptr},
        {"8/8/8/4k3/8/8/4P3/4K3 w - -", "White to move: draw", "  Kd1      draws"},
        {"8/8/8/4k3/8/8/8/4K3 b - -", "Black to move: draw (insufficient material)",
         "  Kd4      draws (insufficient material)"},
        {"7k/8/6K1/8/8/8/8/R7 b - -", "Black to move loses: mated in 1 (2 plies), zeroing in 2 plies", "  Kg8      loses: mated in 1 (2 plies), zeroing in 2 plies"},
        {"8/8/8/8/8/8/2k5/K6q w - -", nullptr, nullptr},
        {"8/8/8/8/8/8/8/Kbk5 w - -", "White to move is stalemated: draw", nullptr},
        // A winning zeroing move that does not mate: zeroing in one ply.
        {"8/8/8/8/8/4k3/4p3/2K5 b - - 0 1", "Black to move wins: mate in 5 (9 plies), zeroing in 1 ply",
         "  e1=Q+    wins: mate in 5 (9 plies), zeroing in 1 ply"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fen);
        const ProbeResult r = runProbe({c.fen});
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        const auto lines = linesOf(r.out);
        // The input, eight ranks, the files, the verdict, the moves, a blank.
        ASSERT_GE(lines.size(), 12u);
        EXPECT_EQ(lines[0], c.fen);
        EXPECT_EQ(lines[9], "     a b c d e f g h");
        if (c.verdict) {
            EXPECT_EQ(lines[10], c.verdict);
        }
        if (c.firstMove) {
            EXPECT_EQ(lines[11], c.firstMove);
        }
        EXPECT_EQ(lines.back(), "");
    }
    const auto board = linesOf(runProbe({"8/8/8/4k3/8/8/4P3/4K3 w - -"}).out);
    EXPECT_EQ(board[4], "  5  . . . . k . . .");
    EXPECT_EQ(board[7], "  2  . . . . P . . .");
    EXPECT_EQ(board[8], "  1  . . . . K . . .");
}

// The map: the black king on every square around Ke1 and Pe2, white to
// move. In front of the pawn, near enough, the black king draws. And the
// squares where the lone king is checkmated.
TEST(Kpkprobe, MapShowsWhereTheDefenderHolds) {
    const ProbeResult r = runProbe({"--map", "8/8/8/4k3/8/8/4P3/4K3 w - -"});
    ASSERT_EQ(r.exitStatus, 0);
    const auto lines = linesOf(r.out);
    std::size_t at = 0;
    while (at < lines.size() && lines[at] != "The black king (the defender's) on each square, white to move:")
        ++at;
    ASSERT_LT(at + 10, lines.size()) << r.out;
    EXPECT_EQ(lines[at + 4], "  5  + + + = = = + +");  // the black king's own rank
    EXPECT_EQ(lines[at + 7], "  2  + + + . P . + +");  // next to the white king: no place
    EXPECT_EQ(lines[at + 8], "  1  + + + . K . + +");
    EXPECT_EQ(lines[at + 9], "     a b c d e f g h");
    EXPECT_NE(lines[at + 10].find("+ White wins, = draw, - White loses"), std::string::npos);

    // A mating ending: Kb6 Rh8, black to move. On a8 and b8 the rook's check
    // leaves the black king no square: checkmate, drawn as '#'. Next to the
    // rook, on g8, g7 and h7, the king takes it: a draw.
    const ProbeResult mate = runProbe({"--map", "k6R/8/1K6/8/8/8/8/8 b - - 0 1"});
    ASSERT_EQ(mate.exitStatus, 0);
    const auto mated = linesOf(mate.out);
    at = 0;
    while (at < mated.size() && mated[at] != "The black king (the defender's) on each square, black to move:")
        ++at;
    ASSERT_LT(at + 10, mated.size()) << mate.out;
    EXPECT_EQ(mated[at + 1], "  8  # # - - - - = R");
    EXPECT_EQ(mated[at + 2], "  7  . . . - - - = =");
    EXPECT_EQ(mated[at + 3], "  6  . K . - - - - -");
    EXPECT_NE(mated[at + 10].find("# Black is checkmated"), std::string::npos);
}

TEST(Kpkprobe, OutputThatCannotBeWritten) {
    const ProbeResult full = runProbe({goodFen}, "", "/dev/full");
    EXPECT_EQ(full.exitStatus, 1);
    EXPECT_EQ(full.signal, 0);
    EXPECT_EQ(full.err, "kpkprobe: cannot write the output: No space left on device\n");
    for (const char* option : {"--help", "--version"}) {
        SCOPED_TRACE(option);
        const ProbeResult help = runProbe({option}, "", "/dev/full");
        EXPECT_EQ(help.exitStatus, 1);
        EXPECT_EQ(help.err, "kpkprobe: cannot write the output: No space left on device\n");
    }

    // A reader that has gone away: no death by SIGPIPE, no complaint.
    TempDir dir;
    std::string many;
    for (int i = 0; i < 20000; ++i)
        many += std::string(goodFen) + "\n";
    writeFile(dir / "in", many);
    int fds[2];
    ASSERT_TRUE(openPipe(fds));
    close(fds[0]);
    const int in = openFile(dir / "in", O_RDONLY);
    const int err = openFile(dir / "err", O_WRONLY | O_CREAT | O_TRUNC);
    ProbeResult closed;
    waitProbe(startProbe({"--json"}, in, fds[1], err), closed);
    close(fds[1]);
    close(in);
    close(err);
    EXPECT_EQ(closed.exitStatus, 1);
    EXPECT_EQ(closed.signal, 0);
    EXPECT_EQ(readFile(dir / "err"), "");
}

// Standard input that cannot be read is an I/O failure, like output that
// cannot be written: its message and status 1, not the status of rejected
// input.
TEST(Kpkprobe, InputThatCannotBeRead) {
    const int folder = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    const struct {
        const char* what;
        int in;
        const char* message;
    } cases[] = {
        {"a folder (kpkprobe < /)", folder, "Is a directory"},
        {"closed (kpkprobe <&-)", -1, "Bad file descriptor"},
    };
    for (const auto& c : cases)
        for (const char* option : {"--map", "--json"}) {
            SCOPED_TRACE(std::string(c.what) + " " + option);
            TempDir dir;
            const int out = openFile(dir / "out", O_WRONLY | O_CREAT | O_TRUNC);
            const int err = openFile(dir / "err", O_WRONLY | O_CREAT | O_TRUNC);
            ProbeResult r;
            waitProbe(startProbe({option}, c.in, out, err), r);
            close(out);
            close(err);
            EXPECT_EQ(r.exitStatus, 1);
            EXPECT_EQ(readFile(dir / "out"), "");
            EXPECT_EQ(readFile(dir / "err"), std::string("kpkprobe: cannot read the input: ") + c.message + "\n");
        }
    close(folder);
}

// Standard output and error on one stream (2>&1): each error line comes
// after the whole answer to the input before it and before the next answer,
// for lines of standard input and for arguments alike.
TEST(Kpkprobe, ErrorLinesKeepTheirPlaceOnOneStream) {
    const std::vector<std::string> inputs = {goodFen, "8/8/8/8/8/8/4P3/7k w - - 0 1", drawnFen,
                                             "8/8/8/8/8/8/4P3/4K2k x - - 0 1"};
    const std::string goodAnswer = runProbe({goodFen}).out, drawnAnswer = runProbe({drawnFen}).out;
    ASSERT_FALSE(goodAnswer.empty());
    const std::string expected = goodAnswer + "kpkprobe: \"" + inputs[1] + "\": the white king is missing\n" +
                                 drawnAnswer + "kpkprobe: \"" + inputs[3] +
                                 "\": the side to move must be w or b\n";
    for (const bool asArguments : {false, true}) {
        SCOPED_TRACE(asArguments ? "arguments" : "standard input");
        TempDir dir;
        std::string lines;
        for (const std::string& line : inputs)
            lines += line + "\n";
        writeFile(dir / "in", lines);
        const int in = openFile(dir / "in", O_RDONLY);
        const int both = openFile(dir / "both", O_WRONLY | O_CREAT | O_TRUNC);
        ProbeResult r;
        waitProbe(startProbe(asArguments ? inputs : std::vector<std::string>{}, in, both, both), r);
        close(in);
        close(both);
        EXPECT_EQ(r.exitStatus, 2);
        EXPECT_EQ(readFile(dir / "both"), expected);
    }
}

// Through a pipe, each answer comes out as soon as its line went in.
TEST(Kpkprobe, AnswersAnInteractivePipeAtOnce) {
    int toProbe[2], fromProbe[2];
    ASSERT_TRUE(openPipe(toProbe));
    ASSERT_TRUE(openPipe(fromProbe));
    TempDir dir;
    const int err = openFile(dir / "err", O_WRONLY | O_CREAT | O_TRUNC);
    const pid_t pid = startProbe({"--json"}, toProbe[0], fromProbe[1], err);
    close(toProbe[0]);
    close(fromProbe[1]);
    for (const char* fen : {goodFen, "bad", drawnFen}) {
        const std::string line = std::string(fen) + "\n";
        ASSERT_EQ(write(toProbe[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
        // One whole line back while the input is still open.
        std::string answer;
        while (answer.empty() || answer.back() != '\n') {
            pollfd ready{fromProbe[0], POLLIN, 0};
            ASSERT_EQ(poll(&ready, 1, 30000), 1) << "no answer to " << fen;
            char block[65536];
            const ssize_t n = read(fromProbe[0], block, sizeof block);
            ASSERT_GT(n, 0);
            answer.append(block, static_cast<std::size_t>(n));
        }
        EXPECT_EQ(answer.rfind(std::string("{\"fen\":\"") + fen + "\"", 0), 0u) << answer;
        EXPECT_EQ(answer.find('\n'), answer.size() - 1);
    }
    close(toProbe[1]);
    pollfd ended{fromProbe[0], POLLIN, 0};
    EXPECT_EQ(poll(&ended, 1, 30000), 1);
    char rest[16];
    EXPECT_EQ(read(fromProbe[0], rest, sizeof rest), 0);
    close(fromProbe[0]);
    close(err);
    ProbeResult result;
    waitProbe(pid, result);
    EXPECT_EQ(result.exitStatus, 2);
}

// A pipe may come set to non-blocking by whoever made it (the flag belongs
// to the pipe, not to the process): the program waits for input and for
// room in the output instead of giving up.
TEST(Kpkprobe, WaitsOnNonBlockingPipes) {
    // A program that has given up must fail the test, not end it by SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    TempDir dir;
    const int err = openFile(dir / "err", O_WRONLY | O_CREAT | O_TRUNC);

    int toProbe[2];
    ASSERT_TRUE(openPipe(toProbe));
    ASSERT_EQ(fcntl(toProbe[0], F_SETFL, fcntl(toProbe[0], F_GETFL) | O_NONBLOCK), 0);
    const int out = openFile(dir / "out", O_WRONLY | O_CREAT | O_TRUNC);
    const pid_t reader = startProbe({"--json"}, toProbe[0], out, err);
    close(toProbe[0]);
    const std::string line = std::string(goodFen) + "\n";
    for (int i = 0; i < 2; ++i) {
        usleep(100 * 1000);  // the program finds no input ready
        ASSERT_EQ(write(toProbe[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    close(toProbe[1]);
    ProbeResult readResult;
    waitProbe(reader, readResult);
    close(out);
    EXPECT_EQ(readResult.exitStatus, 0) << readFile(dir / "err");
    EXPECT_EQ(linesOf(readFile(dir / "out")).size(), 2u);

    std::string many;
    for (int i = 0; i < 20000; ++i)
        many += line;
    writeFile(dir / "in", many);
    int fromProbe[2];
    ASSERT_TRUE(openPipe(fromProbe));
    ASSERT_EQ(fcntl(fromProbe[1], F_SETFL, fcntl(fromProbe[1], F_GETFL) | O_NONBLOCK), 0);
    const int in = openFile(dir / "in", O_RDONLY);
    const pid_t writer = startProbe({"--json"}, in, fromProbe[1], err);
    close(fromProbe[1]);
    close(in);
    usleep(200 * 1000);  // the pipe fills while nobody reads
    std::string answers;
    while (true) {
        pollfd ready{fromProbe[0], POLLIN, 0};
        ASSERT_EQ(poll(&ready, 1, 30000), 1) << "no more output";
        char block[65536];
        const ssize_t n = read(fromProbe[0], block, sizeof block);
        ASSERT_GE(n, 0);
        if (n == 0)
            break;
        answers.append(block, static_cast<std::size_t>(n));
    }
    close(fromProbe[0]);
    ProbeResult writeResult;
    waitProbe(writer, writeResult);
    close(err);
    EXPECT_EQ(writeResult.exitStatus, 0) << readFile(dir / "err");
    EXPECT_EQ(linesOf(answers).size(), 20000u);
}

// A line far longer than any position is rejected without holding it:
// memory stays as it is for short input.
TEST(Kpkprobe, LongLinesInBoundedMemory) {
    const std::string huge(32 << 20, 'x');
    const std::string input = huge + "\n" + goodFen + "\n" + huge;
    const ProbeResult r = runProbe({"--json"}, input);
    EXPECT_EQ(r.exitStatus, 2);
    const auto lines = linesOf(r.out);
    ASSERT_EQ(lines.size(), 3u);
    const std::string error = std::string("{\"fen\":\"") + std::string(80, 'x') + "...\",\"error\":\"longer than 4096 bytes\"}";
    EXPECT_EQ(lines[0], error);
    EXPECT_EQ(lines[1].rfind(std::string("{\"fen\":\"") + goodFen + "\"", 0), 0u);
    EXPECT_EQ(lines[2], error);

    const ProbeResult small = runProbe({"--json"}, std::string(goodFen) + "\n");
    EXPECT_LT(r.maxResidentKilobytes, small.maxResidentKilobytes + 8 * 1024);
}

// Random bytes, and FENs with random bytes thrown in: every line that comes
// out is valid JSON, and nothing crashes.
TEST(Kpkprobe, AnyBytesGiveValidJsonLines) {
    std::mt19937 random(20240601);
    std::string input;
    for (int i = 0; i < 200000; ++i)
        input += static_cast<char>(random() & 0xff);
    for (int i = 0; i < 3000; ++i) {
        std::string fen = i % 2 ? goodFen : "4k3/8/8/8/8/8/8/4K2R w K - 0 1";
        for (int k = 0; k < i % 3; ++k)
            fen[random() % fen.size()] = static_cast<char>(random() & 0xff);
        input += fen + "\n";
    }
    const ProbeResult r = runProbe({"--json"}, input);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitStatus, 2);
    json::Document doc;
    int answered = 0;
    for (const std::string& line : linesOf(r.out)) {
        ASSERT_TRUE(doc.parse(line)) << line;
        answered += doc.member(doc.root(), "moves") != nullptr;
    }
    EXPECT_GT(answered, 900);
}
