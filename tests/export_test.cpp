#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>

#include "export/export.h"
#include "support/md5.h"
#include "support/temp_dir.h"
#include "tables.h"

namespace {

constexpr char header[] =
    "static FLASH_ROM __attribute__ ((aligned (4))) const uint8_t kpk_dat[24576] = {";

class Export : public ::testing::Test {
protected:
    TempDir dir;
    void SetUp() override {
        kpkGenerate();
        const WorkingDirectory cd(dir.path);
        ASSERT_EQ(kpkSave("kpk.dat"), 1);
        raw = readFile(dir / "kpk.dat");
        source = readFile(dir / "kpk_table.c");
    }
    std::string raw, source;
};

TEST(Md5, KnownDigests) {
    EXPECT_EQ(md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(md5Hex("The quick brown fox jumps over the lazy dog"),
              "9e107d9d372bb6826bd81d3542a419d6");
    EXPECT_EQ(md5Hex(std::string(1000, 'a')), "cabe45dcc9ae5b66ba86600cca6b8ba8");
}

TEST_F(Export, WritesExactlyTheTwoFiles) {
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"kpk.dat", "kpk_table.c"}));
    EXPECT_EQ(md5Hex(raw), "20c64d27ac476cf5250de43c01139d95");
    EXPECT_EQ(md5Hex(source), "b4ccd2cc95598a325b4c60c114d1737a");
}

TEST_F(Export, RawFileIsTheTableMostSignificantByteFirst) {
    ASSERT_EQ(raw.size(), 24576u);
    EXPECT_EQ(raw.substr(0, 8), "\xc0\xc0\xc0\xc0\xc0\xc0\xfc\xfc");
    for (int e = 0; e < kpkTableEntries; ++e) {
        Bitboard entry = 0;
        for (int k = 0; k < 8; ++k)
            entry = entry << 8 | static_cast<unsigned char>(raw[8 * e + k]);
        ASSERT_EQ(entry, kpkTable[e]) << "entry " << e;
    }
}

TEST_F(Export, SourceFileBeginsWithTheHeaderAndTheFirstEntry) {
    ASSERT_EQ(source.size(), 153684u);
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
    const std::string body = source.substr(sizeof header - 1, source.size() - (sizeof header - 1) - 6);

    const std::regex fullLine("  (0x[0-9a-f]{2}, ){11}0x[0-9a-f]{2},");
    const std::regex lastLine("  (0x[0-9a-f]{2}, ){11}0x[0-9a-f]{2}");
    int lines = 0;
    std::size_t byte = 0;
    for (std::size_t at = 0; at < body.size(); ++lines) {
        ASSERT_EQ(body.compare(at, 2, "\r\n"), 0) << "line " << lines;
        const std::size_t end = std::min(body.find("\r\n", at + 2), body.size());
        const std::string line = body.substr(at + 2, end - at - 2);
        const bool last = end == body.size();
        ASSERT_TRUE(std::regex_match(line, last ? lastLine : fullLine)) << "line " << lines << ": " << line;
        for (int v = 0; v < 12; ++v, ++byte) {
            const auto value = static_cast<unsigned>(std::stoul(line.substr(2 + 6 * v + 2, 2), nullptr, 16));
            ASSERT_EQ(value, static_cast<unsigned char>(raw[byte])) << "byte " << byte;
        }
        at = end;
    }
    EXPECT_EQ(lines, 2048);
    EXPECT_EQ(byte, raw.size());
}

TEST_F(Export, ReplacesEarlierFilesAndGivesThemPlainPermissions) {
    const WorkingDirectory cd(dir.path);
    writeFile(dir / "kpk.dat", "old table");
    writeFile(dir / "kpk_table.c", "old source");
    const mode_t previous = umask(027);
    EXPECT_EQ(kpkSave("kpk.dat"), 1);
    umask(previous);
    EXPECT_EQ(readFile(dir / "kpk.dat"), raw);
    EXPECT_EQ(readFile(dir / "kpk_table.c"), source);
    for (const char* name : {"kpk.dat", "kpk_table.c"}) {
        struct stat st {};
        ASSERT_EQ(stat((dir / name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u) << name;
    }
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"kpk.dat", "kpk_table.c"}));
}

TEST_F(Export, RawFileMayGoToAnotherFolder) {
    const WorkingDirectory cd(dir.path);
    TempDir other;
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
        std::filesystem::remove(run / c.directory);
        std::filesystem::create_directory(run / c.directory);

        KpkSaveError error{};
        EXPECT_EQ(kpkSave("kpk.dat", &error), 0);
        EXPECT_STREQ(error.file, c.failedFile);
        EXPECT_EQ(error.error, c.error);
        EXPECT_EQ(run.entries(), (std::set<std::string>{"kpk.dat", "kpk_table.c"}));
        for (const char* name : {"kpk.dat", "kpk_table.c"}) {
            if (std::filesystem::is_directory(run / name))
                continue;
            const std::string now = readFile(run / name);
            const std::string before = name == std::string("kpk.dat") ? "old table" : "old source";
            const std::string complete = name == std::string("kpk.dat") ? raw : source;
            EXPECT_TRUE(now == before || now == complete) << name;
        }
    }

    {
        SCOPED_TRACE("the current folder has been removed: kpk_table.c cannot be created");
        TempDir other;
        writeFile(other / "kpk.dat", "old table");
        {
            TempDir gone;
            const WorkingDirectory inGone(gone.path);
            std::filesystem::remove(gone.path);
            KpkSaveError error{};
            EXPECT_EQ(kpkSave((other / "kpk.dat").c_str(), &error), 0);
            EXPECT_STREQ(error.file, "kpk_table.c");
            EXPECT_EQ(error.error, ENOENT);
        }
        EXPECT_EQ(readFile(other / "kpk.dat"), "old table");
        EXPECT_EQ(other.entries(), (std::set<std::string>{"kpk.dat"}));
    }

    KpkSaveError error{};
    EXPECT_EQ(kpkSave("no/such/folder/kpk.dat", &error), 0);
    EXPECT_STREQ(error.file, "no/such/folder/kpk.dat");
    EXPECT_EQ(error.error, ENOENT);
}

}  // namespace
