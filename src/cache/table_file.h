#pragma once

// The table files: one ending's tables in one form, kept in a folder between
// runs and mapped read-only by any number of processes.
//
// A file is a header of tableFileHeaderBytes bytes and then the tables'
// bytes, as they stand in memory. The header, little-endian:
//    0  "KPKTABLE"
//    8  the file format (tableFileFormat), 4 bytes
//   12  the layout of the tables (dtm::tableLayoutVersion), 4 bytes
//   16  the form: 0 full (two bytes a position), 1 results (two bits), 4 bytes
//   20  zero, 4 bytes
//   24  the ending's name, such as "KQvKR", padded with zeros to 8 bytes
//   32  the number of the tables' bytes, 8 bytes
//   40  the checksum of the tables' bytes, 8 bytes
//   48  the checksum of the 48 bytes above, 8 bytes
// and zeros to its end. The checksums are XXH64 with seed 0 (checksum.h).
// The tables start on a page of their own.
//
// A file takes its name only when it is complete (a file without a name, or
// under a temporary name, renamed over the target once written and flushed
// to disk), so that a name holds the whole of one file or nothing.

#include <cstddef>
#include <cstdint>
#include <string>

namespace kpk {

// The two forms of an ending's tables: the full form, with the depth to mate
// and the DTZ of every position (two bytes a position), and the results
// alone (win, draw or loss, two bits a position).
enum class TableForm : std::uint8_t { full, results };

}  // namespace kpk

namespace kpk::cache {

inline constexpr std::uint32_t tableFileFormat = 1;
inline constexpr std::size_t tableFileHeaderBytes = 4096;

// The number of the tables' bytes of ending e in a form.
std::size_t formBytes(int e, TableForm form);

// The file name of ending e's tables in a form, such as "KQvKR.full.f1l1.kpk":
// the file format and the layout are part of it, so that programs of two
// layouts can share a folder.
std::string fileName(int e, TableForm form);

// What a look at a file found.
enum class FileCheck : std::uint8_t {
    ok,
    missing,        // no file of that name
    unreadable,     // it cannot be opened, read or mapped
    notAFile,       // a folder, a device, a pipe...
    wrongSize,      // shorter or longer than the header and the tables
    notATableFile,  // no "KPKTABLE" at its start
    otherFormat,    // a file format other than tableFileFormat
    otherLayout,    // tables of another layout
    otherTables,    // another ending's, another form's, or another size's
    corrupt,        // a checksum that does not match
};

// A file mapped read-only: its tables start at tables.
struct MappedTables {
    const std::uint8_t* tables = nullptr;
    void* base = nullptr;
    std::size_t length = 0;
};

// Maps the file of ending e in a form from the folder open as folder (a file
// descriptor), and checks all of it: header, size and both checksums. ok
// with out set, or why not (nothing mapped).
FileCheck mapTables(int folder, int e, TableForm form, MappedTables& out);

// Unmaps what mapTables mapped.
void unmapTables(const MappedTables& m);

// The header of ending e's tables in a form.
void writeHeader(int e, TableForm form, const std::uint8_t* tables, unsigned char (&header)[tableFileHeaderBytes]);

// Writes the file of ending e in a form into the folder, replacing what was
// there only once the new file is complete on disk. False (with errno) when
// it could not be written; the folder is then as it was.
bool writeTables(int folder, int e, TableForm form, const std::uint8_t* tables);

}  // namespace kpk::cache
