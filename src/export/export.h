#pragma once

// Writing the finished bitbase to disk, in two forms:
//   the raw file: the 24,576 bytes of kpkTable in entry order, each entry as
//     eight bytes from the most significant (the eighth rank, a8 in bit 0) to
//     the least significant (the first rank);
//   "kpk_table.c", in the current directory: the same bytes as the array
//     kpk_dat, twelve values a line, CRLF line ends, for a program that defines
//     FLASH_ROM, includes <stdint.h> and compiles the table in.

// Why a save failed: the file that could not be written and the errno value.
struct KpkSaveError {
    const char* file;
    int error;
};

// The name of the source-code file, always written to the current directory.
inline constexpr const char* kpkSourceFileName = "kpk_table.c";

// Writes kpkTable to path and to "kpk_table.c", generating the tables first
// when this process has not. Returns 1 when both files were written
// completely, 0 otherwise; on failure, *error (when given) says which file and
// why, and errno holds the same value. Safe to call from several threads at
// once, and from a thread with a small stack: the table and its text are
// built on the heap (ENOMEM when that fails).
//
// A null path is refused: 0, with errno EINVAL (and *error {"(null)",
// EINVAL}). So is a path that names kpk_table.c in the current folder itself
// ("kpk_table.c", "./kpk_table.c", a link that ends there): 0 with EINVAL and
// path as the file, before anything is written, since one file cannot hold
// both. Two names of one file by hard links are two targets: each is
// replaced by a new file of its own.
//
// Each file is written beside its target as a file without a name (under a
// short temporary name from the start where the file system has no unnamed
// files). Once both files are complete, each gets a short temporary name and
// is renamed over its target at once. So a target is always either what it
// was before or the complete new file, and a file that cannot be written
// leaves both targets as they were. A target that is a symbolic link stays a
// link: the file at the end of the link chain is replaced (or created, where
// the link dangles). An existing target keeps its permission bits; a new one
// gets 0666 less the umask. An existing target that is neither a regular file
// nor a folder (a device, a pipe) is written in place, as a plain write would.
// While the two files take their places (the two renames), SIGTERM, SIGINT
// and SIGHUP are held back in the calling thread, so that a handler that ends
// the process finds both targets old or both new.
int kpkSave(const char* path, KpkSaveError* error = nullptr);

// Removes every temporary name that a save still running in this process has
// given to a file. Async-signal-safe: for the handler of a signal that ends
// the process (kpkgen calls it on SIGTERM, SIGINT and SIGHUP). A save still
// running afterwards fails.
void kpkDiscardTemporaries();
