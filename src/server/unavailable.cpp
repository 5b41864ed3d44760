// kpkprobe built without cpp-httplib: --serve says how to get the server.

#include <unistd.h>

#include "server/serve.h"

namespace kpk::server {

int serve(std::string_view) {
    constexpr std::string_view text =
        "kpkprobe: this kpkprobe was built without its HTTP server; install cpp-httplib "
        "(sudo apt-get install libcpp-httplib-dev), then configure and build again\n";
    (void)!::write(2, text.data(), text.size());
    return 2;
}

}  // namespace kpk::server
