#include "tool/run.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "answers/format.h"
#include "answers/stats.h"
#include "server/serve.h"
#include "version.h"

namespace kpk::probe {

namespace {

constexpr int inputFd = 0;
constexpr int outputFd = 1;
constexpr int errorFd = 2;

// Input is read in blocks of this size; answers are collected until a block
// of about this size is full.
constexpr std::size_t blockSize = std::size_t{1} << 20;

constexpr const char usage[] =
    "Usage: kpkprobe [--json] [--map[=white|black]] [FEN ...]\n"
    "       kpkprobe [--json] --stats ENDING\n"
    "       kpkprobe --serve [ADDRESS:]PORT\n"
    "\n"
    "Answers chess positions of at most four men, the two kings and at most two\n"
    "more (pawns, knights, bishops, rooks or queens of either colour), either\n"
    "side to move: the result with best play, the depth to mate, the plies to\n"
    "the next capture or pawn move (DTZ), and every legal move, best first,\n"
    "with its result.\n"
    "\n"
    "Each FEN argument is one position. Without one, positions are read from\n"
    "standard input, one a line, and answered as they come; blank lines are\n"
    "skipped. A FEN has six fields, or four without the move counters;\n"
    "underscores may stand for the spaces. On standard input an EPD line works\n"
    "too: its operations, each ended by a semicolon, are ignored.\n"
    "\n"
    "Options:\n"
    "  --json          one JSON object a line, in the shape of the Lichess\n"
    "                  tablebase answer; a rejected input gets\n"
    "                  {\"fen\": ..., \"error\": ...}\n"
    "  --map           also draw the ending around the position: the result\n"
    "                  with the defender's king (the side with less material,\n"
    "                  Black's when equal) on each square\n"
    "  --map=white, --map=black\n"
    "                  the same with that side's king\n"
    "  --stats ENDING  the statistics of an ending such as KRvKP, KQvKR or\n"
    "                  KBNvK (White's men, then Black's): for each side to move\n"
    "                  the legal positions, wins, draws and losses, histograms\n"
    "                  of depth to mate and DTZ, and the longest wins\n"
    "  --serve [ADDRESS:]PORT\n"
    "                  answer over HTTP as the Lichess tablebase API does\n"
    "                  (/standard?fen=FEN), with a web page at /, until SIGINT\n"
    "                  or SIGTERM; the address is 127.0.0.1 unless given, port\n"
    "                  0 picks a free port\n"
    "  --help          show this help and exit\n"
    "  --version       show the version and exit\n"
    "\n"
    "Castling rights are played out: the side holding one may castle, and the\n"
    "values count it (rights are taken only where their side holds one and\n"
    "has no man but its king and that rook). An en passant square where a\n"
    "pawn can take gives that capture among the moves; one where none can\n"
    "changes nothing.\n"
    "The move counters must be whole numbers and are otherwise ignored: depths\n"
    "assume no fifty-move rule.\n"
    "\n"
    "Exit status: 0 when every input was answered, 2 when an input was rejected\n"
    "or the command line is wrong, 1 when the input could not be read or the\n"
    "output could not be written.\n";

// Whether an error says that a descriptor set to non-blocking has nothing
// to give, or no room, just now.
bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// Waits until fd is ready for events, as a blocking read or write would.
void waitFor(int fd, short events) {
    pollfd ready{fd, events, 0};
    while (::poll(&ready, 1, -1) < 0 && errno == EINTR) {
    }
}

bool writeAll(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        const ssize_t written = ::write(fd, data, n);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            if (wouldBlock(errno)) {
                waitFor(fd, POLLOUT);
                continue;
            }
            return false;
        }
        data += written;
        n -= static_cast<std::size_t>(written);
    }
    return true;
}

void writeError(std::string_view text) { (void)writeAll(errorFd, text.data(), text.size()); }

// Says on standard error that standard output failed with error, unless its
// reader has gone away: a reader that has gone away wants nothing more, not
// even a complaint.
void reportWriteFailure(int error) {
    if (error == EPIPE)
        return;
    char line[256];
    const int n = std::snprintf(line, sizeof line, "kpkprobe: cannot write the output: %s\n",
                                std::strerror(error));
    if (n > 0)
        writeError({line, static_cast<std::size_t>(n)});
}

// The number of words of text, up to four, as readFen would split its
// fields.
int wordsUpToFour(std::string_view text) {
    constexpr std::string_view separators = " \t_\r\n\v\f";
    int words = 0;
    for (std::size_t at = text.find_first_not_of(separators);
         at != std::string_view::npos && words < 4; at = text.find_first_not_of(separators, at)) {
        ++words;
        at = text.find_first_of(separators, at);
    }
    return words;
}

// The mark some editors on Windows put before the first line of a text
// file: the byte order mark, U+FEFF in UTF-8.
constexpr std::string_view byteOrderMark = "\xef\xbb\xbf";

// Standard output, collected into one large block.
class Output {
public:
    Output() : buffer_(new char[capacity]) {}

    // Room for one answer.
    char* reserve() {
        if (used_ + maxAnswerLength > capacity)
            flush();
        return buffer_.get() + used_;
    }
    void commit(std::size_t n) { used_ += n; }

    void flush() {
        if (failed_) {
            used_ = 0;
            return;
        }
        if (used_ > 0 && !writeAll(outputFd, buffer_.get(), used_)) {
            failed_ = true;
            reportWriteFailure(errno);
        }
        used_ = 0;
    }
    bool failed() const { return failed_; }

private:
    static constexpr std::size_t capacity = blockSize + maxAnswerLength;
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
    bool failed_ = false;
};

struct Options {
    bool json = false;
    bool map = false;
    int mapKing = -1;  // white, black, or -1 for the defender's
    const char* stats = nullptr;  // the ending of --stats
    bool help = false;
    bool version = false;
    const char* serve = nullptr;  // the address to serve on
    int firstFen = 0;  // the arguments from here on that are not options
};

class Prober {
public:
    explicit Prober(const Options& options) : options_(options), answer_(new Answer) {}

    // Answers one input; blank lines are skipped. An argument (FenSyntax::fen)
    // short of fields gets a note on quoting.
    void handle(std::string_view line, FenSyntax syntax) {
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);  // a CRLF line ending
        if (line.find_first_not_of(" \t\r\v\f") == std::string_view::npos)
            return;
        if (line.size() > maxInputLength) {
            reject(Echo{line.substr(0, echoedPrefixLength), true}, FenError{FenProblem::tooLong, 0});
            return;
        }
        FenPosition f;
        const FenError e = readFen(line, f, syntax);
        if (e.problem != FenProblem::ok) {
            const bool split = syntax == FenSyntax::fen && e.problem == FenProblem::fieldCount &&
                               wordsUpToFour(line) < 4;
            reject(Echo{line, false}, e, split ? splitFenNote : std::string_view{});
            return;
        }
        answer(f, *answer_);
        char* out = output_.reserve();
        output_.commit(options_.json ? formatJson(Echo{line, false}, *answer_, out)
                                     : formatText(Echo{line, false}, f, *answer_, options_.map, out, options_.mapKing));
    }

    void reject(const Echo& input, const FenError& e, std::string_view note = {}) {
        rejected_ = true;
        // The pieces of one FEN split by the shell: the note once, on the
        // first of them.
        if (note == splitFenNote && std::exchange(splitNoted_, true))
            note = {};
        if (options_.json) {
            char* out = output_.reserve();
            output_.commit(formatJsonError(input, e, out, note));
            return;
        }
        // The answers so far first, so that a terminal shows both in order.
        output_.flush();
        char* out = output_.reserve();
        const std::size_t n = formatTextError(input, e, out, note);
        writeError({out, n});
    }

    // Reads standard input to its end, one position a line.
    void readInput() {
        std::unique_ptr<char[]> buffer(new char[blockSize]);
        char* const data = buffer.get();
        std::size_t end = 0;           // bytes held
        bool discarding = false;       // inside a line that is too long
        char prefix[echoedPrefixLength];
        bool atEnd = false;
        bool firstLine = true;         // may start with a byte order mark
        const auto handleLine = [&](std::string_view line) {
            if (firstLine && line.substr(0, byteOrderMark.size()) == byteOrderMark)
                line.remove_prefix(byteOrderMark.size());
            firstLine = false;
            handle(line, FenSyntax::epd);
        };
        while (!output_.failed()) {
            std::size_t begin = 0;
            while (const void* newline = std::memchr(data + begin, '\n', end - begin)) {
                const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(newline) - data);
                if (discarding) {
                    rejectLong(prefix);
                    discarding = false;
                    firstLine = false;
                } else {
                    handleLine({data + begin, at - begin});
                }
                begin = at + 1;
                if (output_.failed())
                    return;
            }
            // What is left is the start of a line; the longest line read may
            // still be followed by the carriage return of a CRLF end.
            if (!discarding && end - begin > maxInputLength + 1) {
                std::memcpy(prefix, data + begin, echoedPrefixLength);
                discarding = true;
            }
            if (discarding)
                begin = end;
            std::memmove(data, data + begin, end - begin);
            end -= begin;
            if (atEnd) {
                if (discarding)
                    rejectLong(prefix);
                else if (end > 0)
                    handleLine({data, end});
                return;
            }
            // Answers go out as soon as no more input is waiting.
            pollfd ready{inputFd, POLLIN, 0};
            if (::poll(&ready, 1, 0) == 0)
                output_.flush();
            const ssize_t n = ::read(inputFd, data + end, blockSize - end);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                if (wouldBlock(errno)) {
                    // Nothing ready: what has been answered goes out first.
                    output_.flush();
                    waitFor(inputFd, POLLIN);
                    continue;
                }
                char line[256];
                const int length = std::snprintf(line, sizeof line,
                                                 "kpkprobe: cannot read the input: %s\n",
                                                 std::strerror(errno));
                output_.flush();
                if (length > 0)
                    writeError({line, static_cast<std::size_t>(length)});
                readFailed_ = true;
                atEnd = true;
                continue;
            }
            if (n == 0)
                atEnd = true;
            end += static_cast<std::size_t>(n);
        }
    }

    int finish() {
        output_.flush();
        if (output_.failed() || readFailed_)
            return exitWriteFailed;
        return rejected_ ? exitRejected : exitAnswered;
    }

    Output& output() { return output_; }

private:
    void rejectLong(const char* prefix) {
        reject(Echo{{prefix, echoedPrefixLength}, true}, FenError{FenProblem::tooLong, 0});
    }

    Options options_;
    Output output_;
    std::unique_ptr<Answer> answer_;
    bool rejected_ = false;
    bool readFailed_ = false;
    bool splitNoted_ = false;
};

// Reads the options; returns false, after saying why, when the command line
// is wrong.
bool readOptions(int argc, char** argv, Options& options, int& fenCount) {
    fenCount = 0;
    bool optionsEnd = false;
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (optionsEnd || arg.size() < 2 || arg[0] != '-') {
            ++fenCount;
            continue;
        }
        if (arg == "--") {
            optionsEnd = true;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--map") {
            options.map = true;
        } else if (arg == "--map=white" || arg == "--map=black") {
            options.map = true;
            options.mapKing = arg == "--map=white" ? white : black;
        } else if (arg == "--stats" && i + 1 < argc) {
            options.stats = argv[++i];
        } else if (arg.substr(0, 8) == "--stats=") {
            options.stats = argv[i] + 8;
        } else if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else if (arg == "--serve") {
            if (i + 1 < argc) {
                options.serve = argv[++i];
            } else {
                writeError("kpkprobe: --serve needs [ADDRESS:]PORT, such as 8080\n");
                ok = false;
            }
        } else {
            char line[maxAnswerLength];
            std::size_t n = 0;
            const std::string_view start = "kpkprobe: unknown option \"";
            std::memcpy(line, start.data(), start.size());
            n += start.size();
            n += escapeJson(arg.substr(0, maxInputLength), line + n);
            const std::string_view end = "\"; try kpkprobe --help\n";
            std::memcpy(line + n, end.data(), end.size());
            n += end.size();
            writeError({line, n});
            ok = false;
        }
    }
    if (ok && options.stats != nullptr && (options.map || fenCount > 0)) {
        writeError("kpkprobe: --stats answers an ending, not positions\n");
        ok = false;
    }
    if (ok && options.map && options.json) {
        writeError("kpkprobe: --map draws a picture, which JSON lines do not hold\n");
        ok = false;
    }
    if (ok && options.serve && (options.map || options.json || fenCount > 0)) {
        writeError("kpkprobe: --serve answers over HTTP and takes no FEN, --json or --map\n");
        ok = false;
    }
    return ok;
}

// kpkprobe --stats ENDING.
int runStats(std::string_view name, bool json) {
    EndingName ending;
    if (!readEndingName(name, ending)) {
        writeError("kpkprobe: --stats needs an ending of at most four men, such as KQvKR, KBNvK or KPvKP\n");
        return exitRejected;
    }
    const std::string text = formatStats(endingStats(ending), json);
    if (writeAll(outputFd, text.data(), text.size()))
        return exitAnswered;
    reportWriteFailure(errno);
    return exitWriteFailed;
}

}  // namespace

int run(int argc, char** argv) {
    // A closed pipe shows as a failed write, not a fatal signal.
    ::signal(SIGPIPE, SIG_IGN);

    Options options;
    int fenCount = 0;
    const bool ok = readOptions(argc, argv, options, fenCount);
    if (options.help || options.version) {
        const std::string_view text =
            options.help ? std::string_view(usage) : std::string_view("kpkprobe " KPK_VERSION "\n");
        if (writeAll(outputFd, text.data(), text.size()))
            return exitAnswered;
        reportWriteFailure(errno);
        return exitWriteFailed;
    }
    if (!ok)
        return exitRejected;
    if (options.stats != nullptr)
        return runStats(options.stats, options.json);
    if (options.serve)
        return server::serve(options.serve);

    Prober prober(options);
    if (fenCount == 0) {
        prober.readInput();
    } else {
        bool optionsEnd = false;
        for (int i = 1; i < argc && !prober.output().failed(); ++i) {
            const std::string_view arg = argv[i];
            if (!optionsEnd && arg == "--") {
                optionsEnd = true;
                continue;
            }
            if (!optionsEnd && arg.size() >= 2 && arg[0] == '-')
                continue;
            // An argument is answered even when blank, so that every
            // argument gets its line.
            if (arg.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos)
                prober.reject(Echo{arg, false}, FenError{FenProblem::fieldCount, 0}, splitFenNote);
            else
                prober.handle(arg, FenSyntax::fen);
        }
    }
    return prober.finish();
}

}  // namespace kpk::probe
