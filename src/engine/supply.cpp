#include "engine/supply.h"

#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <mutex>
#include <new>
#include <vector>

#include "cache/folder.h"
#include "dtm/internal.h"
#include "dtm/memory.h"

namespace kpk::supply {

std::atomic<const std::uint8_t*> resultTables[dtm::endingCount];
std::atomic<bool> heldForPacking[dtm::endingCount];

namespace {

// Endings the engine face has taken over: never held for packing again.
// Set under keepLock, after the endings they need.
std::atomic<bool> kept[dtm::endingCount];
std::mutex keepLock;

// One packing of results at a time: it frees the full tables it made.
std::mutex packingLock;

std::atomic<bool> stopped{false};

void throwIfStopped(int e) {
    if (stopped.load(std::memory_order_relaxed))
        throw BuildError(BuildError::Reason::stopped, dtm::endingInfo(e).name);
}

// Each file is written once per process.
std::atomic<bool> written[2][dtm::endingCount];

int dependenciesOf(int e, int (&out)[dtm::maxDependencies]) { return dtm::dependencies(e, out); }

// A fork while another thread packs leaves the child its own lock, free,
// and no packing: tables held for packing stay unread until taken over.
// keepLock is held only for moments, and while it is held a thread may wait
// for an ending's lock: so a fork takes it before the tables' own handler
// takes every ending's lock, which needs this handler registered after
// that one, at first use.
void registerForkHandlers() {
    static const bool registered = pthread_atfork([] { keepLock.lock(); }, [] { keepLock.unlock(); },
                                                  [] {
                                                      keepLock.unlock();
                                                      new (&packingLock) std::mutex;
                                                  }) == 0;
    (void)registered;
}

void keepLocked(int e) {
    if (kept[e].load(std::memory_order_relaxed))
        return;
    int needs[dtm::maxDependencies];
    const int count = dependenciesOf(e, needs);
    for (int i = 0; i < count; ++i)
        keepLocked(needs[i]);
    heldForPacking[e].store(false, std::memory_order_release);
    kept[e].store(true, std::memory_order_release);
}

// Takes ending e and what it needs over for the engine face, before any of
// their full tables is read.
void keep(int e) {
    if (kept[e].load(std::memory_order_acquire))
        return;
    registerForkHandlers();
    const std::lock_guard<std::mutex> lock(keepLock);
    keepLocked(e);
}

// A descriptor of the folder in use, closed at the end of the scope.
class Folder {
public:
    Folder() : fd_(cache::openFolder()) {}
    ~Folder() {
        if (fd_ >= 0)
            close(fd_);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Maps ending e's file in form from the folder; false when there is none
// that may be used.
bool mapFile(const Folder& folder, int e, TableForm form, cache::MappedTables& out) {
    if (folder.fd() < 0)
        return false;
    const cache::FileCheck check = cache::mapTables(folder.fd(), e, form, out);
    if (check == cache::FileCheck::ok) {
        cache::countMapped();
        return true;
    }
    if (check != cache::FileCheck::missing)
        cache::countRefused();
    return false;
}

void writeFile(const Folder& folder, int e, TableForm form, const std::uint8_t* tables) {
    if (folder.fd() < 0 || written[form == TableForm::full ? 0 : 1][e].exchange(true))
        return;
    if (cache::writeTables(folder.fd(), e, form, tables))
        cache::countWritten();
    else
        cache::countWriteFailure();
}

void unmapFull(int e, const std::uint8_t* tables) {
    cache::unmapTables(cache::MappedTables{tables, const_cast<std::uint8_t*>(tables) - cache::tableFileHeaderBytes,
                                           cache::tableFileHeaderBytes + cache::formBytes(e, TableForm::full)});
}

// Maps e from the folder where it has a good file and every ending it needs
// is ready, mapped the same way first; tried marks the endings whose file
// has been looked at. Whether e is ready.
bool mapReady(const Folder& folder, int e, bool tried[dtm::endingCount]) {
    if (dtm::endingTables[e].load(std::memory_order_acquire) != nullptr)
        return true;
    if (tried[e])
        return false;
    tried[e] = true;
    int needs[dtm::maxDependencies];
    const int count = dependenciesOf(e, needs);
    bool ready = true;
    for (int i = 0; i < count; ++i)
        ready = mapReady(folder, needs[i], tried) && ready;
    cache::MappedTables m;
    if (!ready || !mapFile(folder, e, TableForm::full, m))
        return false;
    if (!dtm::installEnding(e, m.tables, unmapFull))
        cache::unmapTables(m);
    return true;
}

// The full tables of e published: found, mapped or built; written to the
// folder when asked. The endings it needs first.
void publishFull(int e, unsigned threads, bool write, std::vector<int>* held) {
    if (dtm::endingTables[e].load(std::memory_order_acquire) != nullptr)
        return;
    int needs[dtm::maxDependencies];
    const int count = dependenciesOf(e, needs);
    for (int i = 0; i < count; ++i)
        publishFull(needs[i], threads, write, held);
    if (held != nullptr) {
        const std::lock_guard<std::mutex> lock(keepLock);
        if (!kept[e].load(std::memory_order_relaxed) && dtm::endingTables[e].load() == nullptr) {
            heldForPacking[e].store(true, std::memory_order_relaxed);
            held->push_back(e);
        }
    }
    const Folder folder;
    cache::MappedTables m;
    if (mapFile(folder, e, TableForm::full, m)) {
        if (!dtm::installEnding(e, m.tables, unmapFull))
            cache::unmapTables(m);
        return;
    }
    throwIfStopped(e);
    const std::uint8_t* tables = dtm::buildEnding(e, threads != 0 ? threads : availableThreads());
    if (write)
        writeFile(folder, e, TableForm::full, tables);
}

// The results of ending e from its full tables.
const std::uint8_t* pack(int e, const std::uint8_t* full) {
    const std::size_t places = dtm::endingBytes(e) / 2;
    std::uint8_t* out = dtm::allocateTables(cache::formBytes(e, TableForm::results));  // kept for good
    if (out == nullptr)
        throw BuildError(BuildError::Reason::outOfMemory, dtm::endingInfo(e).name);
    for (std::size_t i = 0; i < places; ++i) {
        const int dtmByte = full[2 * i];
        const int code = dtmByte == 0 ? 0 : (dtmByte & 1) != 0 ? 2 : 1;
        out[i >> 2] = static_cast<std::uint8_t>(out[i >> 2] | code << (2 * (i & 3)));
    }
    dtm::offerHugePages(out, cache::formBytes(e, TableForm::results));
    return out;
}

// The results of e published, those of the endings it needs first; the full
// tables made for it are added to held.
void publishResults(int e, unsigned threads, std::vector<int>& held) {
    if (resultsReady(e))
        return;
    int needs[dtm::maxDependencies];
    const int count = dependenciesOf(e, needs);
    for (int i = 0; i < count; ++i)
        publishResults(needs[i], threads, held);
    const Folder folder;
    cache::MappedTables m;
    if (mapFile(folder, e, TableForm::results, m)) {
        resultTables[e].store(m.tables, std::memory_order_release);  // mapped for good
        return;
    }
    publishFull(e, threads, false, &held);
    const std::uint8_t* results = pack(e, dtm::endingTables[e].load(std::memory_order_acquire));
    resultTables[e].store(results, std::memory_order_release);
    writeFile(folder, e, TableForm::results, results);
}

// Frees the full tables held for packing that no ending still to be packed
// (those not ready in wanted) needs: those that depend on others first.
// The memory goes back to the system: the allocator would keep the freed
// tables (tens of megabytes each) for later allocations.
void release(std::vector<int>& held, const std::vector<int>& wanted) {
    const std::lock_guard<std::mutex> lock(keepLock);
    bool any = false;
    for (bool freed = true; freed; any |= freed) {
        freed = false;
        for (auto d = held.rbegin(); d != held.rend(); ++d) {
            if (!heldForPacking[*d].load(std::memory_order_relaxed)) {
                held.erase(std::next(d).base());  // taken over meanwhile
                freed = true;
                break;
            }
            bool needed = false;
            for (int x = 0; x < dtm::endingCount && !needed; ++x) {
                int needs[dtm::maxDependencies];
                const int count = dependenciesOf(x, needs);
                bool depends = false;
                for (int i = 0; i < count; ++i)
                    depends |= needs[i] == *d;
                if (!depends)
                    continue;
                bool stillWanted = false;
                for (const int w : wanted)
                    stillWanted |= w == x && !resultsReady(x);
                needed = stillWanted || dtm::endingTables[x].load() != nullptr;
            }
            if (!needed) {
                dtm::withdrawEnding(*d);  // still marked as held: see fullTables
                held.erase(std::next(d).base());
                freed = true;
                break;
            }
        }
    }
#ifdef __GLIBC__
    if (any)
        malloc_trim(0);
#endif
}

// Packs the results of the endings wanted, in that order, freeing full
// tables as it goes and, should a build fail, before it throws.
void packEndings(const std::vector<int>& wanted, unsigned threads, const std::atomic<bool>* stop = nullptr) {
    registerForkHandlers();
    const std::lock_guard<std::mutex> lock(packingLock);
    std::vector<int> held;
    try {
        for (const int e : wanted) {
            if (stop != nullptr && stop->load())
                break;
            publishResults(e, threads, held);
            release(held, wanted);
        }
        release(held, {});
    } catch (...) {
        release(held, {});
        throw;
    }
#ifdef __GLIBC__
    malloc_trim(0);  // what the last builds left in the allocator's pools too
#endif
}

}  // namespace

void prepareFull(int e, unsigned threads) {
    keep(e);
    publishFull(e, threads, true, nullptr);
}

void prepareAllFull(unsigned threads) {
    const Folder folder;
    bool tried[dtm::endingCount] = {};
    for (int e = 0; e < dtm::endingCount; ++e) {
        keep(e);
        mapReady(folder, e, tried);
    }
    for (int e = 0; e < dtm::endingCount; ++e)
        if (dtm::endingTables[e].load(std::memory_order_acquire) == nullptr)
            throwIfStopped(e);
    // The rest built level by level of what they need, the endings of a
    // level side by side, each written as soon as it is built.
    dtm::buildEveryEnding(threads != 0 ? threads : availableThreads(), [&folder](int e) {
        writeFile(folder, e, TableForm::full, dtm::endingTables[e].load(std::memory_order_acquire));
    });
}

void prepareResults(int e, unsigned threads) {
    if (!resultsReady(e))
        packEndings({e}, threads);
}

void prepareAllResults(unsigned threads, const std::atomic<bool>* stop) {
    std::vector<int> all;
    for (int e = 0; e < dtm::endingCount; ++e)
        all.push_back(e);
    packEndings(all, threads, stop);
}

void stopPreparing() noexcept { stopped.store(true); }

void resetResults() {
    for (auto& r : resultTables)
        r.store(nullptr);  // the memory is left: a mapping or a few megabytes
    for (auto& w : written)
        for (auto& x : w)
            x.store(false);
}

}  // namespace kpk::supply
