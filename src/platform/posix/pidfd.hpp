#pragma once
// pidfd calls made through syscall(), so the layer does not depend on the C library having
// wrappers for them (glibc grew them only in 2.36).

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace platform::posix {

// A pidfd for `pid`, O_CLOEXEC as every pidfd is; -1 with errno on failure. Safe from pid reuse
// only while `pid` is known to be alive or an unreaped child of the caller.
inline int open_pidfd(pid_t pid) noexcept {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

inline int signal_pidfd(int pidfd, int sig) noexcept {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

enum class PidfdState { running, exited, failed };

// Waits up to `timeout_ms` (0: not at all) for the process to end. A pidfd turns readable when
// its process has ended, whether or not it has been reaped, and whoever its parent is.
inline PidfdState wait_pidfd(int pidfd, int timeout_ms) noexcept {
    struct pollfd watched {};
    watched.fd = pidfd;
    watched.events = POLLIN;
    const int ready = ::poll(&watched, 1, timeout_ms);
    if (ready < 0) return PidfdState::failed;
    if (ready == 0) return PidfdState::running;
    return (watched.revents & (POLLIN | POLLHUP)) != 0 ? PidfdState::exited : PidfdState::failed;
}

}  // namespace platform::posix
