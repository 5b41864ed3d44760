#include "export/export.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "bitbase/kpk.h"

using namespace kpk;

namespace {

// ---- The byte format of the two files.

constexpr int bytesPerEntry = 8;
constexpr int valuesPerLine = 12;
constexpr char header[] =
    "static FLASH_ROM __attribute__ ((aligned (4))) const uint8_t kpk_dat[24576] = {";
constexpr char lineStart[] = "\r\n  ";
constexpr char trailer[] = "\r\n};\r\n";
constexpr char hexDigits[] = "0123456789abcdef";

// Byte k (0 to 7) of an entry on disk: most significant first.
constexpr unsigned char entryByte(Bitboard entry, int k) {
    return static_cast<unsigned char>(entry >> (8 * (bytesPerEntry - 1 - k)));
}

constexpr int valueStride = 6;  // "0xNN, "
constexpr int lineBytes = (sizeof lineStart - 1) + valuesPerLine * valueStride - 1;
constexpr int chunkLines = 512;  // about 38 KB a write
constexpr std::size_t chunkBytes = chunkLines * lineBytes + sizeof trailer + 2;

// The table as it goes to disk.
void toBytes(unsigned char* bytes) {
    for (int e = 0; e < kpkTableEntries; ++e)
        for (int k = 0; k < bytesPerEntry; ++k)
            bytes[e * bytesPerEntry + k] = entryByte(kpkTable[e], k);
}

// "0xNN, " for every byte value, padded to eight characters so that a value
// is copied in one move; the separator is cut short where a line or the
// array ends.
struct ValueText {
    char text[8];
};
constexpr std::array<ValueText, 256> valueTexts = [] {
    std::array<ValueText, 256> t{};
    for (int b = 0; b < 256; ++b)
        t[b] = {{'0', 'x', hexDigits[b >> 4], hexDigits[b & 15], ',', ' ', '\0', '\0'}};
    return t;
}();

// Writes all of data; false (with errno) when the file takes less.
bool writeAll(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool writeRaw(int fd, const unsigned char* bytes, char*) { return writeAll(fd, bytes, kpkTableBytes); }

// The text is built in chunk, chunkBytes long.
bool writeSource(int fd, const unsigned char* bytes, char* chunk) {
    if (!writeAll(fd, header, sizeof header - 1))
        return false;
    constexpr int lines = kpkTableBytes / valuesPerLine;
    char* p = chunk;
    for (int line = 0; line < lines; ++line) {
        if (line % chunkLines == 0 && line > 0) {
            if (!writeAll(fd, chunk, static_cast<std::size_t>(p - chunk)))
                return false;
            p = chunk;
        }
        std::memcpy(p, lineStart, sizeof lineStart - 1);
        p += sizeof lineStart - 1;
        const unsigned char* values = bytes + line * valuesPerLine;
        for (int v = 0; v < valuesPerLine; ++v) {
            std::memcpy(p, valueTexts[values[v]].text, sizeof(ValueText));
            p += valueStride;
        }
        p -= 1;  // the last value of a line has its comma and no space
    }
    p -= 1;  // and the last of all no comma either
    std::memcpy(p, trailer, sizeof trailer - 1);
    p += sizeof trailer - 1;
    return writeAll(fd, chunk, static_cast<std::size_t>(p - chunk));
}

// ---- Temporary names.

// A temporary is named ".kpk-" and eight letters or digits, whatever the
// target is called, so that a target name of any legal length still leaves
// room for it.
constexpr char tempPrefix[] = ".kpk-";
constexpr int tempRandomChars = 8;
constexpr int tempNameSize = sizeof tempPrefix - 1 + tempRandomChars + 1;
constexpr char tempAlphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
constexpr int tempAttempts = 100;  // names tried before giving up with EEXIST

std::atomic<std::uint64_t> tempSerial{0};

void makeTempName(char* name) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // splitmix64 over this process, a serial number and the time
    std::uint64_t x = (static_cast<std::uint64_t>(getpid()) << 40) ^
                      (tempSerial.fetch_add(1, std::memory_order_relaxed) << 20) ^
                      static_cast<std::uint64_t>(now.tv_nsec) ^
                      (static_cast<std::uint64_t>(now.tv_sec) << 30);
    x += 0x9e3779b97f4a7c15;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9;
    x = (x ^ (x >> 27)) * 0x94d049bb133111eb;
    x ^= x >> 31;
    std::memcpy(name, tempPrefix, sizeof tempPrefix - 1);
    for (int i = 0; i < tempRandomChars; ++i, x >>= 5)
        name[sizeof tempPrefix - 1 + i] = tempAlphabet[x & 31];
    name[tempNameSize - 1] = '\0';
}

// The temporary names that exist now (or are about to), so that a signal
// handler can remove them: a slot is free, being filled in, or live (its
// folder and name are set). A save that finds no free slot goes on
// unregistered.
constexpr int slotCount = 64;
enum SlotState : int { slotFree, slotFilling, slotLive };
struct TempSlot {
    std::atomic<int> state{slotFree};
    int folder = -1;
    char name[tempNameSize] = "";
};
static_assert(std::atomic<int>::is_always_lock_free, "slots are read in signal handlers");
TempSlot tempSlots[slotCount];

int claimSlot() {
    for (int i = 0; i < slotCount; ++i) {
        int expected = slotFree;
        if (tempSlots[i].state.compare_exchange_strong(expected, slotFilling))
            return i;
    }
    return -1;
}

void setSlot(int slot, int folder, const char* name) {
    if (slot < 0)
        return;
    TempSlot& s = tempSlots[slot];
    s.state.store(slotFilling);
    s.folder = folder;
    std::memcpy(s.name, name, tempNameSize);
    s.state.store(slotLive);
}

void releaseSlot(int slot) {
    if (slot >= 0)
        tempSlots[slot].state.store(slotFree);
}

// ---- One file on its way to disk.

constexpr int maxLinks = 40;  // links followed before giving up, as the kernel does

struct Output {
    const char* given;  // the name the caller gave, for the error report
    bool (*write)(int fd, const unsigned char* bytes, char* chunk);
    char target[PATH_MAX] = "";  // the file at the end of the link chain
    char link[PATH_MAX] = "";    // a link's contents, while the chain is followed
    const char* base = nullptr;  // its name within its folder
    int folder = -1;             // the folder, opened as a path
    int fd = -1;                 // the temporary, open for writing
    int handle = -1;             // the unnamed temporary, opened as a path
    bool direct = false;         // a device or pipe: written in place
    bool existing = false;       // the target exists: keep its permission bits
    mode_t mode = 0;
    bool named = false;  // tempName exists in folder
    int slot = -1;
    char tempName[tempNameSize] = "";
};

// Follows the link chain from out.given to the file a plain open would
// write; that file need not exist.
bool resolveLinks(Output& out) {
    char* path = out.target;
    if (std::strlen(out.given) >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::strcpy(path, out.given);
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (lstat(path, &st) != 0 || !S_ISLNK(st.st_mode))
            return true;  // the last name of the chain; any error shows when it is opened
        if (hops == maxLinks) {
            errno = ELOOP;
            return false;
        }
        char* const link = out.link;
        const ssize_t n = readlink(path, link, PATH_MAX);
        if (n < 0)
            return false;
        const std::size_t length = static_cast<std::size_t>(n);
        // A relative link counts from the folder of the link itself.
        const char* slash = std::strrchr(path, '/');
        const std::size_t keep = link[0] == '/' || !slash ? 0 : static_cast<std::size_t>(slash - path) + 1;
        if (length >= PATH_MAX || keep + length >= PATH_MAX) {
            errno = ENAMETOOLONG;
            return false;
        }
        std::memcpy(path + keep, link, length);
        path[keep + length] = '\0';
    }
}

// Opens the folder of out.target as a path and sets out.base.
bool openFolder(Output& out) {
    char* slash = std::strrchr(out.target, '/');
    out.base = slash ? slash + 1 : out.target;
    if (out.base[0] == '\0') {  // "folder/": not a file name
        errno = out.target[0] ? EISDIR : ENOENT;
        return false;
    }
    const char* folderPath = ".";
    if (slash == out.target)
        folderPath = "/";
    else if (slash) {
        *slash = '\0';  // cut the target in two for a moment
        folderPath = out.target;
    }
    out.folder = open(folderPath, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (slash)
        *slash = '/';
    return out.folder >= 0;
}

void procPath(char (&path)[32], int fd) { std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd); }

// Tries names until one is free: make(name) creates the file or link under
// it, false with EEXIST when the name is taken. The name is registered for
// the signal handlers before it can exist.
template <class Make>
bool giveTempName(Output& out, Make make) {
    out.slot = claimSlot();
    for (int attempt = 0; attempt < tempAttempts; ++attempt) {
        makeTempName(out.tempName);
        setSlot(out.slot, out.folder, out.tempName);
        if (make(out.tempName)) {
            out.named = true;
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    const int err = errno;
    releaseSlot(out.slot);
    out.slot = -1;
    errno = err;
    return false;
}

// Creates the temporary in the target's folder: a file without a name where
// the file system allows it, else a new file under a temporary name. Both are
// created the way the target itself would be: 0666 less the umask. The
// unnamed file is also held open as a path, so that it can be closed (and
// the close checked) before it gets a name.
bool openTemporary(Output& out) {
    out.fd = openat(out.folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (out.fd >= 0) {
        char path[32];
        procPath(path, out.fd);
        out.handle = open(path, O_PATH | O_CLOEXEC);
        if (out.handle >= 0)
            return true;
        close(out.fd);  // without /proc the unnamed file could not get a name
        out.fd = -1;
    }
    // No unnamed files here (or some other trouble, which the named file
    // then meets too and reports).
    return giveTempName(out, [&](const char* name) {
        out.fd = openat(out.folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        return out.fd >= 0;
    });
}

// Finds the file that out.given names and opens its folder; the temporary
// comes later, once both targets are known to be two files.
bool locate(Output& out) {
    // A device or a pipe is written in place; a folder cannot be replaced.
    struct stat st {};
    if (stat(out.given, &st) == 0 && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return false;
        }
        out.direct = true;
        return true;
    }
    if (!resolveLinks(out) || !openFolder(out))
        return false;
    if (fstatat(out.folder, out.base, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return false;
        }
        out.existing = true;
        out.mode = st.st_mode & 07777;
    }
    return true;
}

// Whether two located targets are one name in one folder, so that the file
// renamed second would take the place of the first.
bool sameTarget(const Output& a, const Output& b) {
    if (a.direct || b.direct || std::strcmp(a.base, b.base) != 0)
        return false;
    struct stat sa {}, sb {};
    return fstat(a.folder, &sa) == 0 && fstat(b.folder, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool prepare(Output& out) { return out.direct || openTemporary(out); }

// Writes the temporary, gives it the target's permission bits and closes it;
// false (with errno) when any byte may not have arrived.
bool complete(Output& out, const unsigned char* bytes, char* chunk) {
    if (out.direct)
        return true;
    const bool ok = out.write(out.fd, bytes, chunk) && (!out.existing || fchmod(out.fd, out.mode) == 0);
    const int err = errno;
    const bool closed = close(out.fd) == 0;
    out.fd = -1;
    if (!ok)
        errno = err;
    return ok && closed;
}

// Puts the complete file in place of the target. An unnamed temporary gets
// its name only now, just before the rename: a process killed outright
// leaves a temporary only when it dies between these two calls.
bool publish(Output& out, const unsigned char* bytes, char* chunk) {
    if (out.direct) {
        const int fd = open(out.given, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0)
            return false;
        const bool written = out.write(fd, bytes, chunk);
        const int err = errno;
        const bool closed = close(fd) == 0;
        if (!written)
            errno = err;
        return written && closed;
    }
    if (!out.named) {
        char path[32];
        procPath(path, out.handle);
        if (!giveTempName(out, [&](const char* name) {
                return linkat(AT_FDCWD, path, out.folder, name, AT_SYMLINK_FOLLOW) == 0;
            }))
            return false;
    }
    if (renameat(out.folder, out.tempName, out.folder, out.base) != 0)
        return false;
    out.named = false;
    releaseSlot(out.slot);
    out.slot = -1;
    return true;
}

// Removes what is left of the temporary; keeps errno.
void discard(Output& out) {
    const int err = errno;
    for (int* fd : {&out.fd, &out.handle}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
    if (out.named)
        unlinkat(out.folder, out.tempName, 0);
    out.named = false;
    releaseSlot(out.slot);
    out.slot = -1;
    if (out.folder >= 0)
        close(out.folder);
    out.folder = -1;
    errno = err;
}

// What a save works in. It lives on the heap, so that a save needs only a
// few kilobytes of the caller's stack.
struct SaveWork {
    unsigned char bytes[kpkTableBytes];
    char chunk[chunkBytes];
    Output outputs[2];
};

// The signals that end kpkgen early. They wait while the two files take
// their places, so that a caught one leaves both old or both new.
class HeldSignals {
public:
    HeldSignals() {
        sigset_t held;
        sigemptyset(&held);
        for (const int s : {SIGTERM, SIGINT, SIGHUP})
            sigaddset(&held, s);
        pthread_sigmask(SIG_BLOCK, &held, &before_);
    }
    ~HeldSignals() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;

private:
    sigset_t before_;
};

bool fail(KpkSaveError* error, const char* file, int err) {
    if (error)
        *error = {file, err};
    errno = err;
    return false;
}

}  // namespace

int kpkSave(const char* path, KpkSaveError* error) {
    if (path == nullptr)
        return fail(error, "(null)", EINVAL);
    kpkEnsureGenerated();
    SaveWork* const work =
        new (std::nothrow) SaveWork{{}, {}, {{path, writeRaw}, {kpkSourceFileName, writeSource}}};
    if (work == nullptr)
        return fail(error, path, ENOMEM);
    toBytes(work->bytes);

    Output(&outputs)[2] = work->outputs;
    const Output* failed = nullptr;
    for (Output& out : outputs)
        if (!failed && !locate(out))
            failed = &out;
    // One file under two names: the second rename would undo the first.
    if (!failed && sameTarget(outputs[0], outputs[1])) {
        errno = EINVAL;
        failed = &outputs[0];
    }
    for (Output& out : outputs)
        if (!failed && !prepare(out))
            failed = &out;
    // Both files are complete before either takes its target's place.
    for (Output& out : outputs)
        if (!failed && !complete(out, work->bytes, work->chunk))
            failed = &out;
    if (!failed) {
        const HeldSignals held;
        for (Output& out : outputs)
            if (!failed && !publish(out, work->bytes, work->chunk))
                failed = &out;
    }

    const int err = errno;
    for (Output& out : outputs)
        discard(out);
    const char* const failedFile = failed ? failed->given : nullptr;
    delete work;
    if (!failedFile)
        return 1;
    return fail(error, failedFile, err);
}

void kpkDiscardTemporaries() {
    for (TempSlot& s : tempSlots)
        if (s.state.load() == slotLive)
            unlinkat(s.folder, s.name, 0);
}
