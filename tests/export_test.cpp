/*
 * Checks what kpkSave leaves on disk: the exact bytes of the raw table and of the C source made
 * from it, their permissions, and the state of the folder after a refused or failed save. The
 * fixture generates the table, saves it once into its own folder and reads both files back into
 * memory. The content tests take those two strings apart, while tests that save again mostly do so
 * in a fresh folder and use the strings as the expected result. The source file goes to the
 * current folder under a fixed name, so a test has to change into its folder before it calls
 * kpkSave.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <utility>
#include <vector>

#include "export/export.h"
#include "support/md5.h"
#include "support/temp_dir.h"
#include "tables.h"

namespace {

// An array rather than a pointer, so that sizeof gives its length; that counts the closing null,
// hence the sizeof header - 1 below, which is 79.
constexpr char header[] =
    "static FLASH_ROM __attribute__ ((aligned (4))) const uint8_t kpk_dat[24576] = {";

class Export : public ::testing::Test {
protected:
    TempDir dir;
    // The change of folder lasts only for this function, so a test that saves again needs a
    // WorkingDirectory of its own. A failed ASSERT here keeps the test body from running on empty
    // strings.
    void SetUp() override {
        kpkGenerate();
        const WorkingDirectory cd(dir.path);
        ASSERT_EQ(kpkSave("kpk.dat"), 1);
        raw = readFile(dir / "kpk.dat");
        source = readFile(dir / "kpk_table.c");
    }
    std::string raw, source;
};

// The export tests rely on md5Hex, so it is checked against known digests first. The first two
// inputs fit in one 64-byte block with their padding; the 1000 bytes are fifteen full blocks and
// 40 bytes more, so state must carry over from block to block.
TEST(Md5, KnownDigests) {
    EXPECT_EQ(md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(md5Hex("The quick brown fox jumps over the lazy dog"),
              "9e107d9d372bb6826bd81d3542a419d6");
    EXPECT_EQ(md5Hex(std::string(1000, 'a')), "cabe45dcc9ae5b66ba86600cca6b8ba8");
}

TEST_F(Export, WritesExactlyTheTwoFiles) {
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"kpk.dat", "kpk_table.c"}));
    // The digests cover every byte but cannot say which one is wrong; the tests that follow narrow
    // a difference down to an entry, a line or a byte.
    EXPECT_EQ(md5Hex(raw), "20c64d27ac476cf5250de43c01139d95");
    EXPECT_EQ(md5Hex(source), "b4ccd2cc95598a325b4c60c114d1737a");
}

TEST_F(Export, RawFileIsTheTableMostSignificantByteFirst) {
    ASSERT_EQ(raw.size(), 24576u);
    EXPECT_EQ(raw.substr(0, 8), "\xc0\xc0\xc0\xc0\xc0\xc0\xfc\xfc");
    for (int e = 0; e < kpkTableEntries; ++e) {
        Bitboard entry = 0;
        // Shifting before each byte is added leaves the first byte in the top eight bits: entry 1
        // is bytes 8 to 15, with byte 8 on top. The cast matters where char is signed, since 0xc0
        // would otherwise extend to set all the higher bits.
        for (int k = 0; k < 8; ++k)
            entry = entry << 8 | static_cast<unsigned char>(raw[8 * e + k]);
        ASSERT_EQ(entry, kpkTable[e]) << "entry " << e;
    }
}

TEST_F(Export, SourceFileBeginsWithTheHeaderAndTheFirstEntry) {
    // 79 characters of header, 2048 lines of 75 (line break, two spaces, twelve values with commas
    // and the spaces between them), less the last line's comma, plus 6 of trailer: 79 + 153,600 -
    // 1 + 6.
    ASSERT_EQ(source.size(), 153684u);
    // The 4 is the line break and the two spaces of indent, and each of the eight values takes 6
    // characters with its comma and space.
    EXPECT_EQ(source.substr(0, sizeof header - 1), header);
    EXPECT_EQ(source.substr(sizeof header - 1, 4 + 8 * 6),
              "\r\n  0xc0, 0xc0, 0xc0, 0xc0, 0xc0, 0xc0, 0xfc, 0xfc, ");
}

// Each line holds the next twelve bytes of the raw file, so a line starts
// before every byte whose position is a multiple of twelve: alternately at an
// entry's first byte and after its fourth, and at byte 12,288 where the
// black-to-move half begins.
TEST_F(Export, SourceFileLinesHoldTwelveValuesEachAndEndWithTheTrailer) {
    ASSERT_EQ(source.substr(0, sizeof header - 1), header);
    ASSERT_EQ(source.substr(source.size() - 6), "\r\n};\r\n");
    // The body keeps the line break in front of each line and drops the one before the closing
    // brace, so the loop can expect every line to start with a break.
    const std::string body = source.substr(sizeof header - 1, source.size() - (sizeof header - 1) - 6);

    // A line's last value has a comma but no space after it, and the very last value has no comma
    // either.
    const std::regex fullLine("  (0x[0-9a-f]{2}, ){11}0x[0-9a-f]{2},");
    const std::regex lastLine("  (0x[0-9a-f]{2}, ){11}0x[0-9a-f]{2}");
    int lines = 0;
    std::size_t byte = 0;
    for (std::size_t at = 0; at < body.size(); ++lines) {
        ASSERT_EQ(body.compare(at, 2, "\r\n"), 0) << "line " << lines;
        // The search starts after the break at the current position, or it would find that one
        // again. On the last line find returns npos, which min turns into the end of the body.
        const std::size_t end = std::min(body.find("\r\n", at + 2), body.size());
        const std::string line = body.substr(at + 2, end - at - 2);
        const bool last = end == body.size();
        ASSERT_TRUE(std::regex_match(line, last ? lastLine : fullLine)) << "line " << lines << ": " << line;
        for (int v = 0; v < 12; ++v, ++byte) {
            // Skips the indent, v values of 6 characters and the 0x: for v = 1 the digits are at
            // 10 and 11. The match above guarantees that these positions exist and hold hex
            // digits.
            const auto value = static_cast<unsigned>(std::stoul(line.substr(2 + 6 * v + 2, 2), nullptr, 16));
            ASSERT_EQ(value, static_cast<unsigned char>(raw[byte])) << "byte " << byte;
        }
        at = end;
    }
    EXPECT_EQ(lines, 2048);
    EXPECT_EQ(byte, raw.size());
}

// A new file gets 0666 less the umask; a replaced one keeps its permission
// bits, as a plain overwrite would.
TEST_F(Export, NewFilesGetTheUmaskAndReplacedFilesKeepTheirPermissions) {
    // For new files 0666 without the bits of 027 is 0640. In the other rows the mask must have no
    // effect, and 0444 shows that a file without write permission is replaced as well.
    const struct {
        mode_t mask;
        int earlierMode;  // -1: no earlier file
        mode_t mode;
    } cases[] = {
        {027, -1, 0640}, {0, -1, 0666}, {022, -1, 0644},
        {027, 0600, 0600}, {0, 0600, 0600}, {0, 0751, 0751}, {077, 0444, 0444},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("umask " + std::to_string(c.mask) + ", earlier mode " + std::to_string(c.earlierMode));
        TempDir run;
        const WorkingDirectory cd(run.path);
        if (c.earlierMode >= 0)
            for (const char* name : {"kpk.dat", "kpk_table.c"}) {
                writeFile(run / name, "an older file");
                // Set explicitly, because the mode a file is created with depends on the umask the
                // test was started under.
                ASSERT_EQ(chmod(name, static_cast<mode_t>(c.earlierMode)), 0);
            }
        // The umask belongs to the whole process, so it is changed for the save alone. The check
        // in between is an EXPECT, which does not return early and so cannot leave the changed
        // mask behind.
        const mode_t previous = umask(c.mask);
        EXPECT_EQ(kpkSave("kpk.dat"), 1);
        umask(previous);
        EXPECT_TRUE(readFile(run / "kpk.dat") == raw);
        EXPECT_TRUE(readFile(run / "kpk_table.c") == source);
        for (const char* name : {"kpk.dat", "kpk_table.c"}) {
            struct stat st {};
            ASSERT_EQ(stat(name, &st), 0);
            // The mask takes in the set-user-ID, set-group-ID and sticky bits, so none of them may
            // appear either.
            EXPECT_EQ(st.st_mode & 07777, c.mode) << name;
        }
        EXPECT_EQ(run.entries(), (std::set<std::string>{"kpk.dat", "kpk_table.c"}));
    }
}

// The temporary's name does not grow with the target's, so a target may
// have a name as long as the file system allows (255 bytes), new or
// replaced.
TEST_F(Export, TargetNamesOfAnyLegalLength) {
    for (const std::size_t length : {245u, 255u})
        for (const bool earlier : {false, true}) {
            SCOPED_TRACE(std::to_string(length) + (earlier ? " characters, replaced" : " characters, new"));
            TempDir run;
            const WorkingDirectory cd(run.path);
            // The fixed parts take 7 characters, so a length of 255 gets 248 dashes.
            const std::string name = "kpk" + std::string(length - 7, '-') + ".dat";
            ASSERT_EQ(name.size(), length);
            if (earlier)
                writeFile(run / name, "an older table");
            KpkSaveError error{};
            EXPECT_EQ(kpkSave(name.c_str(), &error), 1) << std::strerror(error.error);
            EXPECT_TRUE(readFile(run / name) == raw);
            EXPECT_EQ(run.entries(), (std::set<std::string>{name, "kpk_table.c"}));
        }
}

// A target that is neither a regular file nor a folder is written in place,
// as a plain write would: here a named pipe, which stays a pipe.
TEST_F(Export, APipeIsWrittenInPlace) {
    TempDir run;
    const WorkingDirectory cd(run.path);
    ASSERT_EQ(mkfifo("pipe", 0600), 0);
    // Open for reading and writing, so that neither this open nor the save's blocks.
    const int pipe = open("pipe", O_RDWR | O_NONBLOCK);
    ASSERT_GE(pipe, 0);
    // Nobody reads until the save has returned, so the whole table must fit in the pipe's buffer;
    // its 24,576 bytes do under Linux's default of 64 KiB.
    EXPECT_EQ(kpkSave("pipe"), 1);
    std::string arrived;
    char buffer[4096];
    // This descriptor is also a writer, so the pipe never reports end of file. O_NONBLOCK makes
    // read return -1 once the pipe is empty, which ends the loop.
    for (ssize_t n; (n = read(pipe, buffer, sizeof buffer)) > 0;)
        arrived.append(buffer, static_cast<std::size_t>(n));
    close(pipe);
    EXPECT_EQ(arrived.size(), raw.size());
    EXPECT_TRUE(arrived == raw);
    struct stat st {};
    ASSERT_EQ(lstat("pipe", &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(run.entries(), (std::set<std::string>{"pipe", "kpk_table.c"}));
}

TEST_F(Export, RawFileMayGoToAnotherFolder) {
    const WorkingDirectory cd(dir.path);
    TempDir other;
    // Only the raw file follows the path; the source still goes to the current folder, so the
    // other folder ends up with one file.
    EXPECT_EQ(kpkSave((other / "table.bin").c_str()), 1);
    EXPECT_EQ(readFile(other / "table.bin"), raw);
    EXPECT_EQ(other.entries(), (std::set<std::string>{"table.bin"}));
}

TEST_F(Export, FailureNamesTheFileAndLeavesEarlierFilesAlone) {
    const WorkingDirectory cd(dir.path);
    const struct {
        const char* what;
        const char* directory;  // stands where this file should go
        const char* failedFile;
        int error;
    } cases[] = {
        {"a folder named kpk.dat", "kpk.dat", "kpk.dat", EISDIR},
        {"a folder named kpk_table.c", "kpk_table.c", "kpk_table.c", EISDIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir run;
        const WorkingDirectory inRun(run.path);
        writeFile(run / "kpk.dat", "old table");
        writeFile(run / "kpk_table.c", "old source");
        // The old file has to go first, since a folder cannot be created over it; the other target
        // keeps its old bytes for the check below.
        std::filesystem::remove(run / c.directory);
        std::filesystem::create_directory(run / c.directory);

        KpkSaveError error{};
        EXPECT_EQ(kpkSave("kpk.dat", &error), 0);
        EXPECT_STREQ(error.file, c.failedFile);
        EXPECT_EQ(error.error, c.error);
        // The same two names as before, so no temporary was left behind.
        EXPECT_EQ(run.entries(), (std::set<std::string>{"kpk.dat", "kpk_table.c"}));
        // Neither file is replaced when the other cannot be.
        for (const char* name : {"kpk.dat", "kpk_table.c"}) {
            if (std::filesystem::is_directory(run / name))
                continue;
            EXPECT_EQ(readFile(run / name), name == std::string("kpk.dat") ? "old table" : "old source")
                << name;
        }
    }

    {
        SCOPED_TRACE("the current folder has been removed: kpk_table.c cannot be created");
        TempDir other;
        writeFile(other / "kpk.dat", "old table");
        {
            TempDir gone;
            const WorkingDirectory inGone(gone.path);
            // The process stays in the removed folder, where no new file can be created, while the
            // raw file's folder still exists. Only the source can fail, and the old table must
            // survive that.
            std::filesystem::remove(gone.path);
            KpkSaveError error{};
            EXPECT_EQ(kpkSave((other / "kpk.dat").c_str(), &error), 0);
            EXPECT_STREQ(error.file, "kpk_table.c");
            EXPECT_EQ(error.error, ENOENT);
        }
        EXPECT_EQ(readFile(other / "kpk.dat"), "old table");
        EXPECT_EQ(other.entries(), (std::set<std::string>{"kpk.dat"}));
    }

    {
        SCOPED_TRACE("a link to itself");
        TempDir run;
        const WorkingDirectory inRun(run.path);
        std::filesystem::create_symlink("loop", run / "loop");
        KpkSaveError error{};
        EXPECT_EQ(kpkSave("loop", &error), 0);
        EXPECT_STREQ(error.file, "loop");
        EXPECT_EQ(error.error, ELOOP);
        EXPECT_EQ(run.entries(), (std::set<std::string>{"loop"}));
    }

    KpkSaveError error{};
    // The reported name is the whole path as it was passed, not just its last part.
    EXPECT_EQ(kpkSave("no/such/folder/kpk.dat", &error), 0);
    EXPECT_STREQ(error.file, "no/such/folder/kpk.dat");
    EXPECT_EQ(error.error, ENOENT);
}

// A path that names kpk_table.c itself, by any spelling or link, would have
// the source file take the raw file's place: refused with EINVAL before
// anything is written, whether kpk_table.c exists or not.
TEST_F(Export, APathThatIsTheSourceFileIsRefused) {
    // Where kpk_table.c does not exist there is no file to compare with, so the refusal has to
    // come from where the path leads.
    const struct {
        const char* what;
        const char* path;
        std::vector<std::pair<std::string, std::string>> links;  // name, what it points to
        bool sourceExists;
    } cases[] = {
        {"its own name", "kpk_table.c", {}, true},
        {"its own name, neither file there yet", "kpk_table.c", {}, false},
        {"through the current folder", "./kpk_table.c", {}, true},
        {"a link to it", "table.lnk", {{"table.lnk", "kpk_table.c"}}, true},
        {"a dangling link to it", "table.lnk", {{"table.lnk", "kpk_table.c"}}, false},
        {"a link to the current folder", "here/kpk_table.c", {{"here", "."}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir run;
        const WorkingDirectory inRun(run.path);
        if (c.sourceExists)
            writeFile(run / "kpk_table.c", "old source");
        // A link can be made before its target exists, which gives the dangling case.
        for (const auto& [name, to] : c.links)
            std::filesystem::create_symlink(to, run / name);
        const std::set<std::string> before = run.entries();

        KpkSaveError error{};
        // Cleared so that the EINVAL seen below cannot be left over from an earlier round.
        errno = 0;
        EXPECT_EQ(kpkSave(c.path, &error), 0);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_STREQ(error.file, c.path);
        EXPECT_EQ(error.error, EINVAL) << std::strerror(error.error);
        EXPECT_EQ(run.entries(), before);
        if (c.sourceExists) {
            EXPECT_EQ(readFile(run / "kpk_table.c"), "old source");
        }
    }
}

// No path at all: refused with EINVAL, nothing written.
TEST_F(Export, ANullPathIsRefused) {
    TempDir run;
    const WorkingDirectory inRun(run.path);
    // Without an error struct to fill, the return value and errno must still report the refusal.
    for (const bool withError : {false, true}) {
        KpkSaveError error{};
        errno = 0;
        EXPECT_EQ(kpkSave(nullptr, withError ? &error : nullptr), 0);
        EXPECT_EQ(errno, EINVAL);
        if (withError) {
            EXPECT_EQ(error.error, EINVAL);
        }
        EXPECT_TRUE(run.entries().empty());
    }
}

}  // namespace
