// Writes splicor-cli's output with write(2), so that a full disk or a closed pipe is seen.
#include "app/Output.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace splicor::cli {

std::string writeAll(std::string_view text, int fd) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            // A standard output left non-blocking by the caller: wait until it takes more.
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                pollfd ready{fd, POLLOUT, 0};
                if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
            }
            return std::strerror(errno);
        }
        // write(2) gives 0 only for a zero count; keep from looping on a device that says so.
        if (written == 0) return std::strerror(EIO);
        text.remove_prefix(static_cast<size_t>(written));
    }
    return {};
}

std::string outputFailure(const std::string& reason) {
    return "splicor-cli: cannot write the output: " + reason + "\n";
}

}  // namespace splicor::cli
