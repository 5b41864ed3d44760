/*
 * Keeps one process-wide folder for table files, as an open descriptor with its path, and counts
 * what happens to those files. useTableFolder opens the new folder before taking the lock, then
 * swaps descriptor and path together under it. openFolder hands out duplicates, so a later swap
 * cannot close a descriptor still in use elsewhere. The counters are atomics outside that lock.
 */
#include "cache/cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "cache/folder.h"

namespace kpk {

namespace {

// The folder in use: its descriptor and path, set under the lock; -1 and ""
// for none. Both are plain data, so that they outlive every static object.
std::mutex folderLock;
int folderDescriptor = -1;
char folderPath[PATH_MAX] = "";

std::atomic<long> mappedCount{0}, writtenCount{0}, refusedCount{0}, writeFailureCount{0};

// Makes path and the folders above it, as mkdir -p does.
bool makeFolders(const char* path) {
    char partial[PATH_MAX];
    const std::size_t length = std::strlen(path);
    if (length >= sizeof partial) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(partial, path, length + 1);
    // Starting at 1 skips a leading slash, and running to length includes the terminator, so
    // "/a/b" makes "/a" at i = 2 and "/a/b" at i = 4.
    for (std::size_t i = 1; i <= length; ++i) {
        if (partial[i] != '/' && partial[i] != '\0')
            continue;
        const char kept = partial[i];
        partial[i] = '\0';
        // EEXIST also covers a plain file of that name; the caller's O_DIRECTORY open then fails.
        if (mkdir(partial, 0777) != 0 && errno != EEXIST)
            return false;
        partial[i] = kept;
    }
    return true;
}

}  // namespace

// Null or an empty path switches the folder off and succeeds. On failure the previous folder stays
// in use and errno holds the reason.
bool useTableFolder(const char* path) {
    int fd = -1;
    if (path != nullptr && path[0] != '\0') {
        if (std::strlen(path) >= PATH_MAX) {
            errno = ENAMETOOLONG;
            return false;
        }
        fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT && makeFolders(path))
            fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return false;
    }
    const std::lock_guard<std::mutex> lock(folderLock);
    if (folderDescriptor >= 0)
        close(folderDescriptor);
    folderDescriptor = fd;
    std::strcpy(folderPath, fd >= 0 ? path : "");
    return true;
}

std::string tableFolder() {
    const std::lock_guard<std::mutex> lock(folderLock);
    return folderPath;
}

// A relative XDG_CACHE_HOME is ignored in favour of HOME; the empty result, given to
// useTableFolder, means no folder.
std::string defaultTableFolder() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache != nullptr && cache[0] == '/')
        return std::string(cache) + "/kpk";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0')
        return std::string(home) + "/.cache/kpk";
    return "";
}

// Each counter is loaded separately, so the four may not belong to one instant.
TableFileCounts tableFileCounts() {
    return {mappedCount.load(), writtenCount.load(), refusedCount.load(), writeFailureCount.load()};
}

namespace cache {

// The caller owns the returned descriptor and must close it; -1 means no folder or a failed
// duplication.
int openFolder() {
    const std::lock_guard<std::mutex> lock(folderLock);
    return folderDescriptor >= 0 ? fcntl(folderDescriptor, F_DUPFD_CLOEXEC, 0) : -1;
}

void countMapped() { ++mappedCount; }
void countWritten() { ++writtenCount; }
void countRefused() { ++refusedCount; }
void countWriteFailure() { ++writeFailureCount; }

}  // namespace cache

}  // namespace kpk
