/*
 * Stores the tables of one ending as a checksummed file and maps them back, in a folder passed as
 * a descriptor. Writer and reader take the name, the size and the header offsets from the same
 * helpers and constants, so a change to one of these reaches both. Writing goes from a nameless or
 * temporary file through a flush to a rename; reading maps the whole file and hands out a pointer
 * only once every check has passed. The only state shared between calls is the serial for
 * temporary names.
 */
#include "cache/table_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "cache/checksum.h"
#include "cache/layout.h"
#include "dtm/dtm.h"

namespace kpk::cache {

namespace {

constexpr char magic[8] = {'K', 'P', 'K', 'T', 'A', 'B', 'L', 'E'};

// The places of the header's fields.
constexpr std::size_t formatAt = 8, layoutAt = 12, formAt = 16, nameAt = 24, sizeAt = 32, checksumAt = 40,
                      headerChecksumAt = 48;
// An ending's name must fit in these bytes: it is copied by its own length, and the size field
// follows directly.
constexpr std::size_t nameBytes = 8;

// Lowest byte first: 0x01020304 is stored as 04 03 02 01.
void put32(unsigned char* p, std::uint32_t x) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(x >> (8 * i));
}
void put64(unsigned char* p, std::uint64_t x) {
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<unsigned char>(x >> (8 * i));
}
std::uint32_t get32(const unsigned char* p) { return static_cast<std::uint32_t>(xxh64::read32(p)); }
std::uint64_t get64(const unsigned char* p) { return xxh64::read64(p); }

// Writes all of data; false (with errno) when the file takes less.
bool writeAll(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // One call may take only part of the data, so the loop goes on from the first byte not yet
        // taken.
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A return of 0 sets no errno, and callers report errno.
            if (n == 0)
                errno = EIO;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Tells apart calls of one process that read the same clock value.
std::atomic<unsigned> temporarySerial{0};

// A temporary name beside the file: a dot, its name and eight letters, so
// that no table's name is ever taken by one.
std::string temporaryName(const std::string& final) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t x = static_cast<std::uint64_t>(getpid()) << 32 ^ temporarySerial.fetch_add(1) << 20 ^
                      static_cast<std::uint64_t>(now.tv_nsec) ^ static_cast<std::uint64_t>(now.tv_sec) << 40;
    x = checksum(&x, sizeof x);
    std::string name = "." + final + ".";
    // Five bits a letter, so the eight letters use the low 40 bits. Names may still clash: the
    // callers create them exclusively and try another.
    for (int i = 0; i < 8; ++i, x >>= 5)
        name += "abcdefghijklmnopqrstuvwxyz234567"[x & 31];
    return name;
}

}  // namespace

// Two bits are an eighth of two bytes: 8192 bytes in full make 1024 of results.
std::size_t formBytes(int e, TableForm form) {
    // Two bits for each of the places of two bytes.
    return form == TableForm::full ? dtm::endingBytes(e) : dtm::endingBytes(e) / 8;
}

// Raising the format or layout number changes the name as well, so a file written under the old
// numbers is found missing, not refused.
std::string fileName(int e, TableForm form) {
    return std::string(dtm::endingName(dtm::endingInfo(e))) + (form == TableForm::full ? ".full" : ".results") +
           ".f" + std::to_string(tableFileFormat) + "l" + std::to_string(dtm::tableLayoutVersion) + ".kpk";
}

void writeHeader(int e, TableForm form, const std::uint8_t* tables, unsigned char (&header)[tableFileHeaderBytes]) {
    // The zeros also pad the name and fill the gap at byte 20, both of which the header checksum
    // covers.
    std::memset(header, 0, sizeof header);
    std::memcpy(header, magic, sizeof magic);
    put32(header + formatAt, tableFileFormat);
    put32(header + layoutAt, dtm::tableLayoutVersion);
    put32(header + formAt, form == TableForm::full ? 0 : 1);
    const std::string_view name = dtm::endingName(dtm::endingInfo(e));
    std::memcpy(header + nameAt, name.data(), name.size());
    const std::size_t size = formBytes(e, form);
    put64(header + sizeAt, size);
    put64(header + checksumAt, checksum(tables, size));
    // Must come last, since it covers the 48 bytes filled in above.
    put64(header + headerChecksumAt, checksum(header, headerChecksumAt));
}

FileCheck mapTables(int folder, int e, TableForm form, MappedTables& out) {
    const std::string name = fileName(e, form);
    // O_NONBLOCK keeps the open from waiting when the name belongs to a pipe; the regular-file
    // test below then turns it away.
    const int fd = openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT ? FileCheck::missing : FileCheck::unreadable;
    struct stat st {};
    // The exact size is required before mapping, because touching mapped pages beyond a file's end
    // raises SIGBUS.
    const std::size_t size = formBytes(e, form);
    FileCheck check = FileCheck::ok;
    if (fstat(fd, &st) != 0)
        check = FileCheck::unreadable;
    else if (!S_ISREG(st.st_mode))
        check = FileCheck::notAFile;
    else if (static_cast<std::size_t>(st.st_size) != tableFileHeaderBytes + size)
        check = FileCheck::wrongSize;
    void* base = MAP_FAILED;
    if (check == FileCheck::ok) {
        // The pages are loaded at once, as the checksum below reads all of them anyway.
        base = mmap(nullptr, tableFileHeaderBytes + size, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
        if (base == MAP_FAILED)
            check = FileCheck::unreadable;
    }
    // The mapping outlives the descriptor.
    close(fd);
    if (check != FileCheck::ok)
        return check;
    const auto* header = static_cast<const unsigned char*>(base);
    const std::uint8_t* tables = header + tableFileHeaderBytes;
    const std::string_view ending = dtm::endingName(dtm::endingInfo(e));
    char expectedName[nameBytes] = {};
    std::memcpy(expectedName, ending.data(), ending.size());
    // The order decides the answer: the magic first, to tell a foreign file from a damaged one;
    // then the header checksum, so that a differing field means another kind of table and not
    // damage; the tables' checksum last, as it reads the whole file.
    if (std::memcmp(header, magic, sizeof magic) != 0)
        check = FileCheck::notATableFile;
    else if (get64(header + headerChecksumAt) != checksum(header, headerChecksumAt))
        check = FileCheck::corrupt;
    else if (get32(header + formatAt) != tableFileFormat)
        check = FileCheck::otherFormat;
    else if (get32(header + layoutAt) != dtm::tableLayoutVersion)
        check = FileCheck::otherLayout;
    else if (get32(header + formAt) != (form == TableForm::full ? 0u : 1u) ||
             std::memcmp(header + nameAt, expectedName, nameBytes) != 0 || get64(header + sizeAt) != size)
        check = FileCheck::otherTables;
    else if (get64(header + checksumAt) != checksum(tables, size))
        check = FileCheck::corrupt;
    if (check != FileCheck::ok) {
        munmap(base, tableFileHeaderBytes + size);
        return check;
    }
    // out is touched only on success. It carries base and length because munmap needs the start of
    // the mapping, not the tables 4096 bytes in.
    out = MappedTables{tables, base, tableFileHeaderBytes + size};
    return FileCheck::ok;
}

// A default MappedTables is a no-op. m itself is not cleared, so call this once a mapping, when
// nothing reads its tables any more.
void unmapTables(const MappedTables& m) {
    if (m.base != nullptr)
        munmap(m.base, m.length);
}

// tables is read twice, for the checksum and for the data, so it must hold formBytes bytes that do
// not change meanwhile.
bool writeTables(int folder, int e, TableForm form, const std::uint8_t* tables) {
    const std::string final = fileName(e, form);
    unsigned char header[tableFileHeaderBytes];
    writeHeader(e, form, tables, header);

    // A file without a name where the file system has them, else one under a
    // temporary name from the start.
    std::string temporary;
    // True while a temporary name stands in the folder, which a failure must then remove.
    bool named = false;
    // A nameless file disappears by itself if the process dies before linking it.
    int fd = openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = temporaryName(final);
        fd = openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        named = fd >= 0;
        // Only a name already taken is worth another try.
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return false;
    // The flush comes before the rename, so that the final name never stands for data not yet on
    // disk.
    bool ok = writeAll(fd, header, sizeof header) && writeAll(fd, tables, formBytes(e, form)) && fsync(fd) == 0;
    // Saved at once, as the cleanup calls below may overwrite errno.
    int err = ok ? 0 : errno;
    if (ok && !named) {
        char path[32];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        for (int attempt = 0; !named && attempt < 100; ++attempt) {
            temporary = temporaryName(final);
            // Following the /proc link gives the open file itself a name. linkat cannot replace an
            // existing file, hence a temporary name first and the rename after.
            named = linkat(AT_FDCWD, path, folder, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0;
            if (!named && errno != EEXIST)
                break;
        }
        ok = named;
        err = ok ? 0 : errno;
    }
    // A failed close counts as a failed write, but does not hide an earlier error.
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    // The rename swaps the file in one step; processes that mapped the old one keep its contents.
    if (ok && renameat(folder, temporary.c_str(), folder, final.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        if (named)
            unlinkat(folder, temporary.c_str(), 0);
        errno = err;
        return false;
    }
    // The new name on disk too.
    fsync(folder);
    return true;
}

}  // namespace kpk::cache
