#pragma once

// Where the engine face gets its tables: built here, or mapped from the
// folder of table files (cache.h) and written to it; in full, or packed to
// the results alone. Inside the library only.
//
// The results form is made from the full tables, which are freed once every
// ending being packed that needs them is done. While they wait, they are
// published as any ending's tables are (the generator reads the tables of
// the endings an ending needs through dtm::endingTables), but marked as
// held for packing: the engine face does not read them, and a call of it
// that wants them first takes them over (keep), so that they stay.

#include <atomic>
#include <cstdint>

#include "cache/table_file.h"
#include "dtm/dtm.h"

namespace kpk::supply {

// Each ending's results once packed: two bits a position, at its index, 1 a
// win for the side to move, 2 a loss, 0 a draw. Null until ready; set with
// release order after the endings it depends on have theirs. Never freed.
extern std::atomic<const std::uint8_t*> resultTables[dtm::endingCount];

// Whether an ending's full tables are held for packing only.
extern std::atomic<bool> heldForPacking[dtm::endingCount];

// The full tables of ending e if the engine face may read them, else null.
// An ending is marked as held before its tables are published, and stays
// marked after they are freed until it is taken over: so tables found
// unmarked, and still the ending's after that, are never freed.
inline const std::uint8_t* fullTables(int e) {
    const std::uint8_t* tables = dtm::endingTables[e].load(std::memory_order_acquire);
    if (tables == nullptr || heldForPacking[e].load(std::memory_order_acquire))
        return nullptr;
    return dtm::endingTables[e].load(std::memory_order_acquire) == tables ? tables : nullptr;
}

// The results of a position's place: 1, 0 or -1 for the side to move.
inline int resultAt(const std::uint8_t* results, std::uint32_t index) {
    const int code = (results[index >> 2] >> (2 * (index & 3))) & 3;
    return (code & 1) - (code >> 1);
}

// Makes the full tables of ending e (and of the endings it needs) ready for
// the engine face: mapped from the folder, or built on the given number of
// threads (0: every core) and written to it. Throws BuildError.
void prepareFull(int e, unsigned threads);

// The same for every ending: those with good files mapped, the others
// built level by level of what they need (the endings of a level side by
// side) and written.
void prepareAllFull(unsigned threads);

// The same for the results of ending e: mapped from the folder, or packed
// from the full tables (mapped or built for it, and freed after) and
// written.
void prepareResults(int e, unsigned threads);

// The results of every ending, each set of full tables freed as soon as no
// ending left to pack needs it; stop, when given and set, ends it between
// two endings.
void prepareAllResults(unsigned threads, const std::atomic<bool>* stop = nullptr);

// Whether the full tables of e are ready for the engine face; whether its
// results are.
inline bool fullReady(int e) { return fullTables(e) != nullptr; }
inline bool resultsReady(int e) { return resultTables[e].load(std::memory_order_acquire) != nullptr; }

// Makes every preparation give up (BuildError, stopped) before the next
// ending it would build, for good: for the end of the process.
void stopPreparing() noexcept;

// Forgets every results table, for tests and benchmarks: nothing may use
// them at the same time.
void resetResults();

}  // namespace kpk::supply
