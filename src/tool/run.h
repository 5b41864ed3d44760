#pragma once

// A whole run of kpkprobe: the command line, the positions from the
// arguments or standard input, the answers on standard output.

namespace kpk::probe {

// The exit statuses.
inline constexpr int exitAnswered = 0;     // every input was answered
inline constexpr int exitWriteFailed = 1;  // the input could not be read or the output written
inline constexpr int exitRejected = 2;     // an input was rejected, or the command line is wrong
inline constexpr int exitBuildFailed = 1;  // the tables could not be built

// Runs kpkprobe on the process's standard input, output and error.
int run(int argc, char** argv);

}  // namespace kpk::probe
