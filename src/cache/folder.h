#pragma once

// The folder of table files as the library's inside uses it.

namespace kpk::cache {

// A descriptor of the folder in use, the caller's to close; -1 for none.
int openFolder();

void countMapped();
void countWritten();
void countRefused();
void countWriteFailure();

}  // namespace kpk::cache
