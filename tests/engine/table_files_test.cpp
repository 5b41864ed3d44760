// The table files as processes use them: written by one, mapped by the next
// and by several at once (their pages shared, not copied); every kind of
// bad file refused, rebuilt and replaced; a file being written never read;
// nothing written without a folder; and a process that exits in the middle
// of a background build leaves only complete files.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cache/checksum.h"
#include "cache/layout.h"
#include "cache/table_file.h"
#include "dtm/dtm.h"
#include "support/positions.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using kpk::cache::FileCheck;

namespace {

// A child process of kpk_tables_child, its input and output through pipes.
struct Child {
    pid_t pid = -1;
    int in = -1;   // its standard input
    int out = -1;  // its standard output

    Child(const std::vector<std::string>& args, const std::vector<std::string>& environment = {},
          const std::string& dir = {}) {
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0)
            throw std::runtime_error("pipe");
        pid = fork();
        if (pid == 0) {
            dup2(toChild[0], 0);
            dup2(fromChild[1], 1);
            close(toChild[1]);
            close(fromChild[0]);
            if (!dir.empty() && chdir(dir.c_str()) != 0)
                _exit(126);
            for (const std::string& e : environment)
                putenv(const_cast<char*>(e.c_str()));
            std::vector<char*> argv{const_cast<char*>(KPK_TABLES_CHILD)};
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(toChild[0]);
        close(fromChild[1]);
        in = toChild[1];
        out = fromChild[0];
    }
    ~Child() {
        if (in >= 0)
            close(in);
        if (out >= 0)
            close(out);
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // A line of its output, or "" at its end or after a minute and a half.
    std::string line() {
        std::string s;
        char c;
        while (true) {
            pollfd p{out, POLLIN, 0};
            if (poll(&p, 1, 90000) <= 0 || read(out, &c, 1) != 1 || c == '\n')
                return s;
            s += c;
        }
    }
    void say(const std::string& s) { ASSERT_EQ(write(in, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
    void endInput() {
        close(in);
        in = -1;
    }
    // Its exit status; -1 when it did not exit normally within the time.
    int wait(int seconds = 240) {
        for (int i = 0; i < seconds * 100; ++i) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
};

// "name 1 name 2 ..." as a map.
std::map<std::string, long> fields(const std::string& line) {
    std::map<std::string, long> out;
    std::istringstream s(line);
    std::string name;
    long value;
    while (s >> name >> value)
        out[name] = value;
    return out;
}

// Runs prepare and returns its counts and its number of wrong answers.
std::map<std::string, long> prepare(const fs::path& folder, const std::string& form, const std::string& men) {
    Child c({"prepare", folder.string(), form, men});
    std::map<std::string, long> counts = fields(c.line());
    counts.merge(fields(c.line()));
    EXPECT_EQ(c.wait(), 0);
    return counts;
}

int endingOfMan(kpk::Piece piece, kpk::Side owner) {
    return kpk::dtm::locate(kpk::threeMen(kpk::white, 0, 63, piece, owner, 20)).ending;
}

FileCheck checkFile(const fs::path& folder, int e, kpk::TableForm form = kpk::TableForm::full) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    kpk::cache::MappedTables m;
    const FileCheck check = kpk::cache::mapTables(fd, e, form, m);
    kpk::cache::unmapTables(m);
    close(fd);
    return check;
}

std::string readAll(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}
void writeAll(const fs::path& path, const std::string& bytes) {
    fs::remove(path);
    std::ofstream(path, std::ios::binary) << bytes;
}

// The names in a folder that are not complete table files' names.
std::vector<std::string> strays(const TempDir& dir) {
    std::vector<std::string> out;
    for (const std::string& name : dir.entries())
        if (name.empty() || name[0] == '.' || name.size() < 4 || name.compare(name.size() - 4, 4, ".kpk") != 0)
            out.push_back(name);
    return out;
}

}  // namespace

// The first process builds and writes; the next maps every file and builds
// nothing; two at once share the pages of one file.
TEST(TableFiles, WrittenOnceMappedByManySharedInMemory) {
    TempDir dir;
    const auto first = prepare(dir.path, "full", "P");  // King and Pawn v King, and the five endings it needs
    EXPECT_EQ(first.at("wrong"), 0);
    EXPECT_EQ(first.at("written"), 6);
    EXPECT_EQ(first.at("mapped"), 0);
    EXPECT_EQ(dir.entries().size(), 6u);
    EXPECT_TRUE(strays(dir).empty());
    const auto second = prepare(dir.path, "full", "P");
    EXPECT_EQ(second.at("wrong"), 0);
    EXPECT_EQ(second.at("mapped"), 6);
    EXPECT_EQ(second.at("written"), 0);
    EXPECT_EQ(second.at("refused"), 0);

    Child a({"hold", dir.path.string(), "P"});
    EXPECT_EQ(fields(a.line()).at("mapped"), 6);
    EXPECT_EQ(fields(a.line()).at("wrong"), 0);
    const auto alone = fields(a.line());
    Child b({"hold", dir.path.string(), "P"});
    EXPECT_EQ(fields(b.line()).at("mapped"), 6);
    EXPECT_EQ(fields(b.line()).at("wrong"), 0);
    const auto shared = fields(b.line());
    a.say("again\n");
    const auto aAgain = fields(a.line());
    const long pages = static_cast<long>(kpk::cache::formBytes(endingOfMan(kpk::Piece::pawn, kpk::white),
                                                               kpk::TableForm::full) +
                                         kpk::cache::tableFileHeaderBytes) /
                       1024;
    // All of the file in each process (its checksum read every page), and
    // with two processes each counts half of it: the pages are one copy.
    for (const auto& m : {alone, shared, aAgain}) {
        EXPECT_EQ(m.at("rss"), pages);
        EXPECT_EQ(m.at("private") + m.at("shared"), pages);
    }
    EXPECT_EQ(shared.at("shared"), pages);
    EXPECT_EQ(aAgain.at("shared"), pages);
    EXPECT_LE(shared.at("pss"), pages / 2 + 4);
    EXPECT_LE(aAgain.at("pss"), pages / 2 + 4);
    a.endInput();
    b.endInput();
    EXPECT_EQ(a.wait(), 0);
    EXPECT_EQ(b.wait(), 0);
}

// The results form in files of its own: written without the full files,
// then mapped without building anything.
TEST(TableFiles, TheResultsFormKeptToo) {
    TempDir dir;
    const auto first = prepare(dir.path, "results", "R");
    EXPECT_EQ(first.at("wrong"), 0);
    EXPECT_EQ(first.at("written"), 2);  // King and Rook v King, and the bare kings
    for (const std::string& name : dir.entries())
        EXPECT_NE(name.find(".results."), std::string::npos) << name;
    const auto second = prepare(dir.path, "results", "R");
    EXPECT_EQ(second.at("wrong"), 0);
    EXPECT_EQ(second.at("mapped"), first.at("written"));
    EXPECT_EQ(second.at("written"), 0);
}

namespace {

// A good file's bytes changed one way, and what a look at it finds.
struct BadFile {
    const char* what;
    FileCheck check;
    void (*change)(std::string& bytes, const std::string& otherEnding);
};

void setField32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>(value >> (8 * i));
    // The header's own checksum made to match, so that the field is what is refused.
    const std::uint64_t sum = kpk::cache::checksum(bytes.data(), 48);
    for (int i = 0; i < 8; ++i)
        bytes[48 + i] = static_cast<char>(sum >> (8 * i));
}

const BadFile badFiles[] = {
    {"empty", FileCheck::wrongSize, [](std::string& b, const std::string&) { b.clear(); }},
    {"one byte short", FileCheck::wrongSize, [](std::string& b, const std::string&) { b.pop_back(); }},
    {"half written", FileCheck::wrongSize, [](std::string& b, const std::string&) { b.resize(b.size() / 2); }},
    {"one byte too many", FileCheck::wrongSize, [](std::string& b, const std::string&) { b.push_back('x'); }},
    {"the header alone", FileCheck::wrongSize,
     [](std::string& b, const std::string&) { b.resize(kpk::cache::tableFileHeaderBytes); }},
    {"zeros", FileCheck::notATableFile, [](std::string& b, const std::string&) { b.assign(b.size(), '\0'); }},
    {"a table byte changed", FileCheck::corrupt, [](std::string& b, const std::string&) { b[b.size() - 1000] ^= 4; }},
    {"the tables written as zeros after the header", FileCheck::corrupt,
     [](std::string& b, const std::string&) {
         std::fill(b.begin() + kpk::cache::tableFileHeaderBytes, b.end(), '\0');
     }},
    {"a header byte changed", FileCheck::corrupt, [](std::string& b, const std::string&) { b[33] ^= 1; }},
    {"another file format", FileCheck::otherFormat,
     [](std::string& b, const std::string&) { setField32(b, 8, kpk::cache::tableFileFormat + 1); }},
    {"another layout", FileCheck::otherLayout,
     [](std::string& b, const std::string&) { setField32(b, 12, kpk::dtm::tableLayoutVersion + 1); }},
    {"the results form under the full form's name", FileCheck::otherTables,
     [](std::string& b, const std::string&) { setField32(b, 16, 1); }},
    {"another ending's file of the same size", FileCheck::otherTables,
     [](std::string& b, const std::string& other) { b = other; }},
};

}  // namespace

// Each kind of bad file under King and Queen versus King's name is refused
// when looked at, and a process that needs it builds the ending (the
// solver's answers) and replaces the file with a good one.
TEST(TableFiles, EveryKindOfBadFileIsRefusedAndReplaced) {
    TempDir good;
    ASSERT_EQ(prepare(good.path, "full", "Q").at("wrong"), 0);
    const int queen = endingOfMan(kpk::Piece::queen, kpk::white);
    const int rook = endingOfMan(kpk::Piece::rook, kpk::white);
    const std::string name = kpk::cache::fileName(queen, kpk::TableForm::full);
    const std::string goodBytes = readAll(good.path / name);
    ASSERT_EQ(checkFile(good.path, queen), FileCheck::ok);
    {  // King and Rook v King's file, for another ending's of the same size.
        TempDir rookDir;
        ASSERT_EQ(prepare(rookDir.path, "full", "R").at("wrong"), 0);
        for (const BadFile& bad : badFiles) {
            SCOPED_TRACE(bad.what);
            TempDir dir;
            for (const std::string& n : good.entries())
                fs::copy_file(good.path / n, dir.path / n);
            std::string bytes = goodBytes;
            bad.change(bytes, readAll(rookDir.path / kpk::cache::fileName(rook, kpk::TableForm::full)));
            writeAll(dir.path / name, bytes);
            EXPECT_EQ(checkFile(dir.path, queen), bad.check);
            const auto run = prepare(dir.path, "full", "Q");
            EXPECT_EQ(run.at("wrong"), 0);
            EXPECT_EQ(run.at("refused"), 1);
            EXPECT_EQ(run.at("written"), 1);
            EXPECT_EQ(checkFile(dir.path, queen), FileCheck::ok);
            EXPECT_EQ(readAll(dir.path / name), goodBytes);
            EXPECT_TRUE(strays(dir).empty());
        }
    }
    TempDir dir;  // a folder under the file's name: not a file, and not replaced
    fs::create_directory(dir.path / name);
    EXPECT_EQ(checkFile(dir.path, queen), FileCheck::notAFile);
    const auto run = prepare(dir.path, "full", "Q");
    EXPECT_EQ(run.at("wrong"), 0);
    EXPECT_EQ(run.at("refused"), 1);
    EXPECT_EQ(run.at("failures"), 1);
}

// Another program writing the file in place, a piece at a time: every look
// until its last byte is a refusal. And this library writing it in another
// process: a look finds no file or the whole of it, nothing between.
TEST(TableFiles, AFileBeingWrittenIsNeverRead) {
    TempDir good;
    ASSERT_EQ(prepare(good.path, "full", "Q").at("wrong"), 0);
    const int queen = endingOfMan(kpk::Piece::queen, kpk::white);
    const std::string name = kpk::cache::fileName(queen, kpk::TableForm::full);
    const std::string bytes = readAll(good.path / name);

    TempDir dir;
    const pid_t writer = fork();
    if (writer == 0) {
        const int fd = open((dir.path / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        for (std::size_t at = 0; at < bytes.size(); at += 4096) {
            if (write(fd, bytes.data() + at, std::min<std::size_t>(4096, bytes.size() - at)) < 0)
                _exit(1);
            usleep(2000);
        }
        close(fd);
        _exit(0);
    }
    long refusals = 0;
    int status = 0;
    while (waitpid(writer, &status, WNOHANG) == 0) {
        const FileCheck check = checkFile(dir.path, queen);
        if (check != FileCheck::missing) {
            // Complete only once the writer has written its last byte, which
            // it may have just done.
            if (check == FileCheck::ok)
                EXPECT_EQ(fs::file_size(dir.path / name), bytes.size());
            else
                EXPECT_EQ(check, FileCheck::wrongSize);
            refusals += check != FileCheck::ok;
        }
    }
    EXPECT_EQ(status, 0);
    EXPECT_GT(refusals, 0);
    EXPECT_EQ(checkFile(dir.path, queen), FileCheck::ok);

    TempDir ours;
    Child c({"prepare", ours.path.string(), "full", "Q"});
    long missing = 0, complete = 0, other = 0;
    for (int i = 0; i < 1000000 && complete == 0; ++i) {
        const FileCheck check = checkFile(ours.path, queen);
        missing += check == FileCheck::missing;
        complete += check == FileCheck::ok;
        other += check != FileCheck::missing && check != FileCheck::ok;
    }
    EXPECT_EQ(c.wait(), 0);
    EXPECT_GT(missing, 0);
    EXPECT_EQ(other, 0);
    EXPECT_EQ(checkFile(ours.path, queen), FileCheck::ok);
}

// No folder: the home, cache and working folders stay empty.
TEST(TableFiles, NothingIsWrittenWithoutAFolder) {
    TempDir home, cache, work;
    Child c({"prepare", "-", "full", "P"}, {"HOME=" + home.path.string(), "XDG_CACHE_HOME=" + cache.path.string()},
            work.path.string());
    EXPECT_EQ(fields(c.line()).at("written"), 0);
    EXPECT_EQ(fields(c.line()).at("wrong"), 0);
    EXPECT_EQ(c.wait(), 0);
    EXPECT_TRUE(home.entries().empty());
    EXPECT_TRUE(cache.entries().empty());
    EXPECT_TRUE(work.entries().empty());
}

// A process that returns from main while its background thread builds a
// four-man ending: it exits, and every name in its folder is a complete
// file.
TEST(TableFiles, ExitInTheMiddleOfABackgroundBuild) {
    TempDir dir;
    Child c({"exit", dir.path.string()});
    EXPECT_EQ(c.line(), "exiting");
    EXPECT_EQ(c.wait(), 0) << "the process did not end";
    EXPECT_TRUE(strays(dir).empty());
    long complete = 0;
    for (int e = 0; e < kpk::dtm::endingCount; ++e)
        if (fs::exists(dir.path / kpk::cache::fileName(e, kpk::TableForm::full))) {
            EXPECT_EQ(checkFile(dir.path, e), FileCheck::ok) << kpk::dtm::endingName(kpk::dtm::endingInfo(e));
            ++complete;
        }
    EXPECT_GE(complete, 6);  // the bare kings and every three-man ending
    EXPECT_LT(complete, kpk::dtm::endingCount);
}
