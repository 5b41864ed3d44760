#include "tool/run.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "answers/format.h"
#include "answers/stats.h"
#include "tool/crew.h"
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
    "Usage: kpkprobe [--json] [--map[=white|black]] [--threads N] [FEN ...]\n"
    "       kpkprobe [--json] [--threads N] --stats ENDING\n"
    "       kpkprobe --serve [ADDRESS:]PORT [--prepare] [--threads N]\n"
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
    "                  0 picks a free port; a cold ending is built while the\n"
    "                  other requests are answered\n"
    "  --prepare       with --serve: build every table before the port opens\n"
    "  --threads N     build tables and answer on N threads;\n"
    "                  0, the default, is every CPU this process may use\n"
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
    "Options with a value take it as --name VALUE or --name=VALUE.\n"
    "\n"
    "Exit status: 0 when every input was answered, 2 when an input was rejected\n"
    "or the command line is wrong, 1 when the input could not be read, the\n"
    "output could not be written or the tables could not be built (out of\n"
    "memory).\n";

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

// What a run says when the tables it needs cannot be built.
void reportBuildError(const BuildError& e) {
    writeError(std::string("kpkprobe: cannot build the tables for ") + e.ending() + ": " + e.what() + "\n");
}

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

    // Adds n bytes of text to what goes out: a long text is written as it
    // stands, after what was collected before it.
    void put(const char* text, std::size_t n) {
        if (used_ + n > capacity || n >= directLength)
            flush();
        if (n >= directLength) {
            if (!failed_ && !writeAll(outputFd, text, n)) {
                failed_ = true;
                reportWriteFailure(errno);
            }
            return;
        }
        std::memcpy(buffer_.get() + used_, text, n);
        used_ += n;
    }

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
    static constexpr std::size_t capacity = blockSize;
    static constexpr std::size_t directLength = 32 * 1024;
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
    bool prepare = false;         // --serve builds every table first
    unsigned threads = 0;         // threads a build runs on; 0: every CPU the process may use
    std::vector<int> fens;  // the arguments that are FENs
};

// One input and what becomes of it.
struct Entry {
    Echo echo;          // the line as it is echoed
    FenSyntax syntax = FenSyntax::epd;  // a line of standard input, or an argument (fen)
    bool split = false;  // a rejection may get the note on quoting
    bool note = false;   // it gets it
    bool written = false;  // its text is in its chunk's buffer
    FenError error{};
    FenPosition position;
    // Where its text is in its chunk's buffer, and whether it goes to
    // standard error.
    std::size_t offset = 0;
    std::size_t length = 0;
    bool toError = false;
};

// The inputs answered together, in chunks that one thread takes at a time.
inline constexpr std::size_t batchEntries = 4096;
inline constexpr std::size_t chunkEntries = 32;

class Prober {
public:
    explicit Prober(const Options& options)
        : options_(options), crew_(options.threads) {
        entries_.reserve(batchEntries);
    }

    // Takes one input; blank lines are skipped. An argument (FenSyntax::fen)
    // short of fields gets a note on quoting. The text of line must stay
    // until the batch is answered (answerBatch).
    void handle(std::string_view line, FenSyntax syntax) {
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);  // a CRLF line ending
        if (line.find_first_not_of(" \t\r\v\f") == std::string_view::npos)
            return;
        if (line.size() > maxInputLength) {
            reject(Echo{line.substr(0, echoedPrefixLength), true}, FenError{FenProblem::tooLong, 0});
            return;
        }
        Entry& e = add(Echo{line, false}, syntax);
        e.split = syntax == FenSyntax::fen;
    }

    // Takes an input rejected as it stands, with the note on quoting where
    // split holds.
    void reject(const Echo& input, const FenError& error, bool split = false) {
        Entry& e = add(input, FenSyntax::fen);
        e.error = error;
        e.split = split;
    }

    // Answers the inputs taken and puts their answers out, in input order.
    // The crew reads the positions and answers those whose tables are
    // built; then the calling thread builds the tables of the others, in
    // input order and each on every thread, and decides the notes on
    // quoting, which go to the first input that needs one; then the crew
    // answers what is left. The answers before a build that fails go out.
    void answerBatch() {
        const std::size_t n = entries_.size();
        if (n == 0)
            return;
        const std::size_t chunks = (n + chunkEntries - 1) / chunkEntries;
        if (chunks_.size() < chunks)
            chunks_.resize(chunks);
        crew_.run(chunks, [&](std::size_t c) { readAndAnswer(c); });
        std::size_t answered = n;
        std::exception_ptr failure;
        bool left = false;  // inputs not written yet
        for (std::size_t i = 0; i < n && !failure; ++i) {
            Entry& e = entries_[i];
            if (e.error.problem != FenProblem::ok) {
                rejected_ = true;
                e.note = e.split && e.error.problem == FenProblem::fieldCount &&
                         wordsUpToFour(e.echo.text) < 4 && !std::exchange(splitNoted_, true);
            } else if (!e.written) {
                try {
                    prepareTables(e.position.position, options_.threads);
                } catch (const BuildError&) {
                    answered = i;
                    failure = std::current_exception();
                }
            }
            left |= !e.written;
        }
        if (left)
            crew_.run((answered + chunkEntries - 1) / chunkEntries, [&](std::size_t c) { writeLeft(c, answered); });
        for (std::size_t c = 0; c * chunkEntries < answered; ++c)
            putChunk(c, std::min(answered, (c + 1) * chunkEntries));
        entries_.clear();
        if (failure) {
            output_.flush();
            std::rethrow_exception(failure);
        }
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
                if (entries_.size() == batchEntries)
                    answerBatch();
                if (output_.failed())
                    return;
            }
            // The lines taken are answered before their bytes are moved.
            answerBatch();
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
                answerBatch();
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
    // The answers of a chunk of entries, written by one thread.
    struct Chunk {
        std::vector<char> text;
        std::size_t used = 0;
        std::unique_ptr<Answer> answer{new Answer};
    };

    Entry& add(const Echo& input, FenSyntax syntax) {
        Entry& e = entries_.emplace_back();
        e.echo = input;
        e.syntax = syntax;
        return e;
    }

    void rejectLong(const char* prefix) {
        reject(Echo{{prefix, echoedPrefixLength}, true}, FenError{FenProblem::tooLong, 0});
    }

    // Reads the positions of chunk c and writes the answers that need no
    // build, and the rejections that need no note.
    void readAndAnswer(std::size_t c) {
        Chunk& chunk = chunks_[c];
        chunk.used = 0;
        const std::size_t end = std::min(entries_.size(), (c + 1) * chunkEntries);
        for (std::size_t i = c * chunkEntries; i < end; ++i) {
            Entry& e = entries_[i];
            e.written = false;
            if (e.error.problem == FenProblem::ok)
                e.error = readFen(e.echo.text, e.position, e.syntax);
            if (e.error.problem != FenProblem::ok ? !e.split : tablesBuilt(e.position.position))
                write(chunk, e);
        }
    }

    // Writes what chunk c still lacks, up to entry end.
    void writeLeft(std::size_t c, std::size_t end) {
        end = std::min(end, (c + 1) * chunkEntries);
        for (std::size_t i = c * chunkEntries; i < end; ++i)
            if (!entries_[i].written)
                write(chunks_[c], entries_[i]);
    }

    // Writes the answer or rejection of e at the end of chunk's buffer.
    void write(Chunk& chunk, Entry& e) {
        if (chunk.text.size() < chunk.used + maxAnswerLength)
            chunk.text.resize(chunk.used + maxAnswerLength);
        char* out = chunk.text.data() + chunk.used;
        const std::string_view note = e.note ? splitFenNote : std::string_view{};
        e.toError = false;
        if (e.error.problem != FenProblem::ok) {
            e.toError = !options_.json;
            e.length = options_.json ? formatJsonError(e.echo, e.error, out, note)
                                     : formatTextError(e.echo, e.error, out, note);
        } else {
            answer(e.position, *chunk.answer, options_.threads);
            e.length = options_.json
                           ? formatJson(e.echo, *chunk.answer, out)
                           : formatText(e.echo, e.position, *chunk.answer, options_.map, out, options_.mapKing);
        }
        e.offset = chunk.used;
        chunk.used += e.length;
        e.written = true;
    }

    // Puts the texts of chunk c, up to entry end, out in input order, the
    // texts that lie side by side in its buffer at once. A rejection in
    // text goes to standard error once the answers before it are out, so
    // that a terminal shows both in order.
    void putChunk(std::size_t c, std::size_t end) {
        const char* text = chunks_[c].text.data();
        std::size_t from = 0, to = 0;  // the bytes to put out
        for (std::size_t i = c * chunkEntries; i < end; ++i) {
            const Entry& e = entries_[i];
            if (e.toError || e.offset != to) {
                output_.put(text + from, to - from);
                from = to = e.offset;
            }
            if (e.toError) {
                output_.flush();
                writeError({text + e.offset, e.length});
                from = to = e.offset + e.length;
            } else {
                to += e.length;
            }
        }
        output_.put(text + from, to - from);
    }

    Options options_;
    Output output_;
    Crew crew_;
    std::vector<Entry> entries_;
    std::vector<Chunk> chunks_;
    bool rejected_ = false;
    bool readFailed_ = false;
    bool splitNoted_ = false;
};

// The options that take a value, each given as "--name VALUE" or
// "--name=VALUE", at most once.
struct ValueOption {
    std::string_view name;
    const char** value;
};

// A whole number of threads up to 1024; false for anything else.
bool readThreads(std::string_view text, unsigned& threads) {
    if (text.empty() || text.size() > 4)
        return false;
    threads = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        threads = threads * 10 + static_cast<unsigned>(c - '0');
    }
    return threads <= 1024;
}

void unknownOption(std::string_view arg) {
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
}

// Reads the options; returns false, after saying why, when the command line
// is wrong.
bool readOptions(int argc, char** argv, Options& options) {
    bool optionsEnd = false;
    bool ok = true;
    const char* threads = nullptr;
    const char* mapSide = nullptr;
    const ValueOption valued[] = {{"--stats", &options.stats}, {"--serve", &options.serve},
                                  {"--threads", &threads}};
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (optionsEnd || arg.size() < 2 || arg[0] != '-') {
            options.fens.push_back(i);
            continue;
        }
        const ValueOption* option = nullptr;
        const char* value = nullptr;
        for (const ValueOption& v : valued) {
            if (arg == v.name) {
                option = &v;
                value = i + 1 < argc ? argv[++i] : nullptr;
            } else if (arg.size() > v.name.size() && arg.substr(0, v.name.size()) == v.name &&
                       arg[v.name.size()] == '=') {
                option = &v;
                value = argv[i] + v.name.size() + 1;
            }
        }
        if (option != nullptr) {
            if (value == nullptr) {
                writeError(std::string("kpkprobe: ") + std::string(option->name) + " needs " +
                           (option->value == &options.serve ? "[ADDRESS:]PORT, such as 8080"
                            : option->value == &threads    ? "a number of threads, such as 4"
                                                           : "an ending, such as KQvKR") +
                           "\n");
                ok = false;
            } else if (*option->value != nullptr) {
                writeError(std::string("kpkprobe: ") + std::string(option->name) + " is given twice\n");
                ok = false;
            } else {
                *option->value = value;
            }
            continue;
        }
        if (arg == "--") {
            optionsEnd = true;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--map" || arg == "--map=white" || arg == "--map=black") {
            options.map = true;
            // "--map white" too: the next argument is a side, not a FEN.
            if (arg != "--map")
                mapSide = argv[i] + 6;
            else if (i + 1 < argc && (std::string_view(argv[i + 1]) == "white" ||
                                      std::string_view(argv[i + 1]) == "black"))
                mapSide = argv[++i];
        } else if (arg.substr(0, 6) == "--map=") {
            writeError("kpkprobe: --map takes white or black, the king it moves\n");
            ok = false;
        } else if (arg == "--prepare") {
            options.prepare = true;
        } else if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else {
            unknownOption(arg);
            ok = false;
        }
    }
    if (mapSide != nullptr)
        options.mapKing = std::string_view(mapSide) == "white" ? white : black;
    if (ok && threads != nullptr && !readThreads(threads, options.threads)) {
        writeError("kpkprobe: --threads takes a whole number of threads up to 1024 (0: every CPU this "
                   "process may use)\n");
        ok = false;
    }
    if (ok && options.stats != nullptr && (options.serve || options.prepare)) {
        writeError("kpkprobe: --stats and --serve are two different runs: give one of them\n");
        ok = false;
    }
    if (ok && options.stats != nullptr && options.map) {
        writeError("kpkprobe: --map draws the ending around a position, and --stats takes no position\n");
        ok = false;
    }
    if (ok && options.stats != nullptr && !options.fens.empty()) {
        writeError("kpkprobe: --stats answers an ending, not positions\n");
        ok = false;
    }
    if (ok && options.map && options.json) {
        writeError("kpkprobe: --map draws a picture, which JSON lines do not hold\n");
        ok = false;
    }
    if (ok && options.serve && (options.map || options.json || !options.fens.empty())) {
        writeError("kpkprobe: --serve answers over HTTP and takes no FEN, --json or --map\n");
        ok = false;
    }
    if (ok && options.prepare && !options.serve) {
        writeError("kpkprobe: --prepare builds the tables before --serve opens its port; it goes with --serve\n");
        ok = false;
    }
    return ok;
}

// kpkprobe --stats ENDING.
int runStats(std::string_view name, bool json, unsigned threads) {
    EndingName ending;
    if (!readEndingName(name, ending)) {
        writeError("kpkprobe: --stats needs an ending of at most four men, such as KQvKR, KBNvK or KPvKP\n");
        return exitRejected;
    }
    const std::string text = formatStats(endingStats(ending, threads), json);
    if (writeAll(outputFd, text.data(), text.size()))
        return exitAnswered;
    reportWriteFailure(errno);
    return exitWriteFailed;
}

// Answers the FEN arguments, or standard input without one.
int answerAll(char** argv, const Options& options) {
    Prober prober(options);
    if (options.fens.empty())
        prober.readInput();
    for (std::size_t i = 0; i < options.fens.size() && !prober.output().failed(); ++i) {
        const std::string_view arg = argv[options.fens[i]];
        // An argument is answered even when blank, so that every argument
        // gets its line.
        if (arg.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos)
            prober.reject(Echo{arg, false}, FenError{FenProblem::fieldCount, 0}, true);
        else
            prober.handle(arg, FenSyntax::fen);
        if (i + 1 == options.fens.size() || (i + 1) % batchEntries == 0)
            prober.answerBatch();
    }
    return prober.finish();
}

}  // namespace

int run(int argc, char** argv) {
    // A closed pipe shows as a failed write, not a fatal signal.
    ::signal(SIGPIPE, SIG_IGN);

    Options options;
    const bool ok = readOptions(argc, argv, options);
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
    try {
        if (options.stats != nullptr)
            return runStats(options.stats, options.json, options.threads);
        if (options.serve)
            return server::serve(options.serve, server::ServeOptions{options.threads, options.prepare});
        return answerAll(argv, options);
    } catch (const BuildError& e) {
        reportBuildError(e);
        return exitBuildFailed;
    } catch (const std::bad_alloc&) {
        writeError("kpkprobe: out of memory\n");
        return exitBuildFailed;
    }
}


}  // namespace kpk::probe
