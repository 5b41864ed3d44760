#pragma once

// kpkprobe --serve: the answers of kpkprobe --json over HTTP, in the shape of
// the Lichess tablebase API, and a web page with a board.

#include <string_view>

namespace kpk::server {

struct ServeOptions {
    unsigned threads = 0;  // threads a build runs on; 0: availableThreads()
    bool prepare = false;  // build every table before the port opens
};

// Serves on "[ADDRESS:]PORT" (address 127.0.0.1 when left out; port 0 picks
// a free one) until SIGINT or SIGTERM, and returns the exit status: 0 after
// a signal, 1 when it cannot listen or (with prepare) cannot build the
// tables, 2 for an address it cannot read or a kpkprobe built without the
// server.
int serve(std::string_view address, const ServeOptions& options);

}  // namespace kpk::server
