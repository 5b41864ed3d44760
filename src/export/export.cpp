#include "export/export.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "bitbase/kpk.h"

using namespace kpk;

namespace {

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

struct Output {
    FILE* file = nullptr;
    char tempName[PATH_MAX] = "";
    const char* target;
};

int fail(KpkSaveError* error, const char* file, int err) {
    if (error)
        *error = {file, err};
    return 0;
}

// Creates a new file beside the target under a name no other run uses
// (this process's id and a serial number). It is created the way the target
// itself would be, so it gets the same permissions: 0666 less the umask.
bool openTemporary(Output& out, const char* target) {
    static unsigned serial = 0;
    out.target = target;
    int fd = -1;
    while (fd < 0) {
        const int length = std::snprintf(out.tempName, sizeof out.tempName, "%s.tmp-%ld-%u",
                                         target, static_cast<long>(getpid()), serial++);
        if (length >= static_cast<int>(sizeof out.tempName)) {
            out.tempName[0] = '\0';
            errno = ENAMETOOLONG;
            return false;
        }
        fd = open(out.tempName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {  // EEXIST: left by an earlier process of this id
            out.tempName[0] = '\0';
            return false;
        }
    }
    out.file = fdopen(fd, "wb");
    if (!out.file) {
        const int err = errno;
        close(fd);
        unlink(out.tempName);
        out.tempName[0] = '\0';
        errno = err;
        return false;
    }
    // The blocks written are large already; no second copy through a buffer.
    std::setvbuf(out.file, nullptr, _IONBF, 0);
    return true;
}

bool writeBytes(Output& out, const void* data, std::size_t size) {
    return std::fwrite(data, 1, size, out.file) == size;
}

// Flushes and closes; false (with errno) when any byte may not have arrived.
bool finish(Output& out) {
    const bool written = std::fflush(out.file) == 0 && !std::ferror(out.file);
    const int err = errno;
    const bool closed = std::fclose(out.file) == 0;
    out.file = nullptr;
    if (!written)
        errno = err;
    return written && closed;
}

void discard(Output& out) {
    if (out.file)
        std::fclose(out.file);
    out.file = nullptr;
    if (out.tempName[0])
        unlink(out.tempName);
}

bool publish(Output& out) {
    if (std::rename(out.tempName, out.target) != 0)
        return false;
    out.tempName[0] = '\0';
    return true;
}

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

bool writeSource(Output& out, const unsigned char* bytes) {
    if (!writeBytes(out, header, sizeof header - 1))
        return false;
    constexpr int lines = kpkTableBytes / valuesPerLine;
    char chunk[chunkLines * lineBytes + sizeof trailer + 2];
    char* p = chunk;
    for (int line = 0; line < lines; ++line) {
        if (line % chunkLines == 0 && line > 0) {
            if (!writeBytes(out, chunk, p - chunk))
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
    return writeBytes(out, chunk, p - chunk);
}

}  // namespace

int kpkSave(const char* path, KpkSaveError* error) {
    Output raw, source;
    if (!openTemporary(raw, path))
        return fail(error, path, errno);
    if (!openTemporary(source, kpkSourceFileName)) {
        const int err = errno;
        discard(raw);
        return fail(error, kpkSourceFileName, err);
    }

    unsigned char bytes[kpkTableBytes];
    toBytes(bytes);
    Output* failed = nullptr;
    if (!writeBytes(raw, bytes, sizeof bytes) || !finish(raw))
        failed = &raw;
    else if (!writeSource(source, bytes) || !finish(source))
        failed = &source;
    else if (!publish(raw))
        failed = &raw;
    else if (!publish(source))
        failed = &source;
    if (!failed)
        return 1;

    const int err = errno;
    discard(raw);
    discard(source);
    return fail(error, failed->target, err);
}
