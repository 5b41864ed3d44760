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

// Writes kpkTable to path and to "kpk_table.c". Returns 1 when both files were
// written completely, 0 otherwise. Each file is written beside its target
// under a temporary name and renamed over it only when both are complete, so
// a target is always either what it was before or the complete new file. On
// failure, *error (when given) says which file and why.
int kpkSave(const char* path, KpkSaveError* error = nullptr);
