// kpkSave when the system under it fails: a file system without unnamed
// files, a disk that fills, a close that reports a lost write, temporary
// names that are taken. The library's calls of openat, linkat, write and
// close are redirected at link time
// (-Wl,--wrap=...) to the versions below, which fail on request and otherwise
// pass the call on.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>

#include "export/export.h"
#include "support/md5.h"
#include "support/temp_dir.h"
#include "tables.h"

extern "C" {
int __real_openat(int folder, const char* path, int flags, ...);
int __real_linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags);
ssize_t __real_write(int fd, const void* data, size_t size);
int __real_close(int fd);
}

namespace {

// What fails, set by a test for the calls that follow.
struct Faults {
    int unnamedFiles = 0;   // errno of every O_TMPFILE open; 0: they work
    int failingClose = 0;   // the n-th close of a file open for writing fails with EIO; 0: none
    long writeRoom = -1;    // bytes the disk still takes before ENOSPC; -1: no limit
    int closesSeen = 0;
    int namedCreations = 0;  // files created under a name by O_CREAT | O_EXCL
    int takenNames = 0;      // the next names a file is given (created or linked) are taken: EEXIST
};
Faults faults;

bool openForWriting(int fd) {
    struct stat st {};
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

extern "C" int __wrap_openat(int folder, const char* path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    if ((flags & O_TMPFILE) == O_TMPFILE && faults.unnamedFiles) {
        errno = faults.unnamedFiles;
        return -1;
    }
    if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL) && faults.takenNames > 0) {
        --faults.takenNames;
        errno = EEXIST;
        return -1;
    }
    const int fd = __real_openat(folder, path, flags, mode);
    if (fd >= 0 && (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL))
        ++faults.namedCreations;
    return fd;
}

extern "C" int __wrap_linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
    if (faults.takenNames > 0) {
        --faults.takenNames;
        errno = EEXIST;
        return -1;
    }
    return __real_linkat(fromFolder, from, toFolder, to, flags);
}

extern "C" ssize_t __wrap_write(int fd, const void* data, size_t size) {
    if (faults.writeRoom >= 0) {
        if (faults.writeRoom == 0) {
            errno = ENOSPC;
            return -1;
        }
        size = std::min(size, static_cast<size_t>(faults.writeRoom));
        const ssize_t n = __real_write(fd, data, size);
        if (n > 0)
            faults.writeRoom -= n;
        return n;
    }
    return __real_write(fd, data, size);
}

// Linux closes the file even when close reports an error.
extern "C" int __wrap_close(int fd) {
    if (faults.failingClose > 0 && openForWriting(fd) && ++faults.closesSeen == faults.failingClose) {
        __real_close(fd);
        errno = EIO;
        return -1;
    }
    return __real_close(fd);
}

namespace {

constexpr char rawDigest[] = "20c64d27ac476cf5250de43c01139d95";
constexpr char sourceDigest[] = "b4ccd2cc95598a325b4c60c114d1737a";
const std::set<std::string> bothFiles = {"kpk.dat", "kpk_table.c"};

class ExportFaults : public ::testing::Test {
protected:
    void SetUp() override { kpkGenerate(); }
    void TearDown() override { faults = {}; }
};

// Where O_TMPFILE is refused, each file is written under a temporary name
// from the start; the result is the same.
TEST_F(ExportFaults, WithoutUnnamedFilesTheTemporariesAreNamed) {
    for (const int refusal : {EOPNOTSUPP, EISDIR, EINVAL})
        for (const bool earlier : {false, true}) {
            SCOPED_TRACE(std::string(std::strerror(refusal)) + (earlier ? ", replacing 0600 files" : ", new files"));
            TempDir dir;
            const WorkingDirectory cd(dir.path);
            if (earlier)
                for (const char* name : {"kpk.dat", "kpk_table.c"}) {
                    writeFile(dir / name, "an older file");
                    ASSERT_EQ(chmod(name, 0600), 0);
                }
            faults = {.unnamedFiles = refusal};
            const mode_t previous = umask(022);
            EXPECT_EQ(kpkSave("kpk.dat"), 1);
            umask(previous);
            EXPECT_EQ(faults.namedCreations, 2);
            faults = {};
            EXPECT_EQ(dir.entries(), bothFiles);
            EXPECT_EQ(md5Hex(readFile(dir / "kpk.dat")), rawDigest);
            EXPECT_EQ(md5Hex(readFile(dir / "kpk_table.c")), sourceDigest);
            for (const char* name : {"kpk.dat", "kpk_table.c"}) {
                struct stat st {};
                ASSERT_EQ(stat(name, &st), 0);
                EXPECT_EQ(st.st_mode & 0777, earlier ? 0600u : 0644u) << name;
            }
        }
}

// A file whose writing or closing fails: the save returns 0 and names the
// file and the error, both targets keep their old bytes (kpk.dat too when
// only kpk_table.c fails) and no temporary is left, with unnamed temporaries
// and with named ones.
TEST_F(ExportFaults, FailedWritesAndClosesLeaveBothTargetsAsTheyWere) {
    const struct {
        const char* what;
        Faults faults;
        const char* file;
        int error;
    } cases[] = {
        {"closing kpk.dat reports a lost write", {.failingClose = 1}, "kpk.dat", EIO},
        {"closing kpk_table.c reports a lost write", {.failingClose = 2}, "kpk_table.c", EIO},
        {"the disk fills while kpk.dat is written", {.writeRoom = 10000}, "kpk.dat", ENOSPC},
        {"the disk fills while kpk_table.c is written", {.writeRoom = 30000}, "kpk_table.c", ENOSPC},
    };
    for (const auto& c : cases)
        for (const int unnamedFiles : {0, EOPNOTSUPP}) {
            SCOPED_TRACE(std::string(c.what) + (unnamedFiles ? ", named temporaries" : ", unnamed temporaries"));
            TempDir dir;
            const WorkingDirectory cd(dir.path);
            writeFile(dir / "kpk.dat", "an older table");
            writeFile(dir / "kpk_table.c", "an older source");

            faults = c.faults;
            faults.unnamedFiles = unnamedFiles;
            KpkSaveError error{};
            EXPECT_EQ(kpkSave("kpk.dat", &error), 0);
            faults = {};
            EXPECT_STREQ(error.file, c.file);
            EXPECT_EQ(error.error, c.error) << std::strerror(error.error);
            EXPECT_EQ(dir.entries(), bothFiles);
            EXPECT_EQ(readFile(dir / "kpk.dat"), "an older table");
            EXPECT_EQ(readFile(dir / "kpk_table.c"), "an older source");
        }
}

// A temporary name that is taken (EEXIST, as when another process picked it
// a moment before) leads to another name, not to a failed save; only when
// every name tried is taken does the save fail, with EEXIST, leaving both
// targets as they were.
TEST_F(ExportFaults, ATakenTemporaryNameLeadsToAnother) {
    for (const int unnamedFiles : {0, EOPNOTSUPP})
        for (const int taken : {1, 5, 1000}) {
            SCOPED_TRACE(std::to_string(taken) + " names taken" +
                         (unnamedFiles ? ", named temporaries" : ", unnamed temporaries"));
            TempDir dir;
            const WorkingDirectory cd(dir.path);
            writeFile(dir / "kpk.dat", "an older table");
            writeFile(dir / "kpk_table.c", "an older source");
            faults = {.unnamedFiles = unnamedFiles, .takenNames = taken};
            KpkSaveError error{};
            const int saved = kpkSave("kpk.dat", &error);
            const int left = faults.takenNames;
            faults = {};
            EXPECT_EQ(dir.entries(), bothFiles);
            if (taken < 100) {
                EXPECT_EQ(saved, 1) << std::strerror(error.error);
                EXPECT_EQ(left, 0);
                EXPECT_EQ(md5Hex(readFile(dir / "kpk.dat")), rawDigest);
                EXPECT_EQ(md5Hex(readFile(dir / "kpk_table.c")), sourceDigest);
            } else {
                EXPECT_EQ(saved, 0);
                EXPECT_STREQ(error.file, "kpk.dat");
                EXPECT_EQ(error.error, EEXIST);
                EXPECT_EQ(readFile(dir / "kpk.dat"), "an older table");
                EXPECT_EQ(readFile(dir / "kpk_table.c"), "an older source");
            }
        }
}

}  // namespace
