#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/io_wait.hpp"

namespace platform {

Result<bool> wait_ready(const IoWait& wait, std::chrono::milliseconds timeout) noexcept {
    struct pollfd watched {};
    watched.fd = static_cast<int>(wait.object);
    watched.events = wait.writable ? POLLOUT : POLLIN;
    const int ms = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INT_MAX));
    const int ready = ::poll(&watched, 1, ms);
    if (ready < 0) return errno == EINTR ? Result<bool>(false) : Result<bool>(last_error());
    if (ready > 0 && (watched.revents & POLLNVAL) != 0) return error_from_errno(EBADF);
    // An error or a hang-up counts as ready: the next operation on it says what happened.
    return ready > 0;
}

}  // namespace platform
