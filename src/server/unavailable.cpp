// kpkprobe built without Boost's headers: --serve says how to get the server.

#include <unistd.h>

#include "server/serve.h"

namespace kpk::server {

int serve(std::string_view, const ServeOptions&) {
    constexpr std::string_view text =
        "kpkprobe: this kpkprobe was built without its HTTP server; install Boost's headers and "
        "uriparser (sudo apt-get install libboost-dev liburiparser-dev), then configure and build again\n";
    (void)!::write(2, text.data(), text.size());
    return 2;
}

}  // namespace kpk::server
