// The step between the shell's clone and the guard program; see guard.hpp. It runs in a copy of
// the multi-threaded shell, so it sticks to async-signal-safe system calls.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/after_fork.hpp"
#include "platform/posix/guard.hpp"
#include "platform/posix/guard_namespace.hpp"

namespace platform::posix {
namespace {

[[noreturn]] void report_and_exit(int control_fd, int error) noexcept {
    report_start_failure(control_fd, error, 127);
}

}  // namespace

void exec_guard(const GuardLaunch& launch) noexcept {
    const int control_fd = launch.fds[0];
    if (launch.uid_map != nullptr && !map_user_to_itself(launch.uid_map, launch.gid_map)) {
        report_and_exit(control_fd, errno);
    }
    if (launch.own_proc && !mount_own_proc()) report_and_exit(control_fd, errno);

    // Above every target first, so that no dup2 below overwrites a descriptor still to be moved.
    constexpr int kAboveTargets = kGuardControlFd + kGuardFdCount;
    int lifted[kGuardFdCount];
    for (int i = 0; i < kGuardFdCount; ++i) {
        lifted[i] = ::fcntl(launch.fds[i], F_DUPFD_CLOEXEC, kAboveTargets);
        if (lifted[i] < 0) report_and_exit(control_fd, errno);
    }
    // The lifted control socket reports from here on: the original may have been overwritten.
    for (int i = 0; i < kGuardFdCount; ++i) {
        // dup2 clears O_CLOEXEC on the copy: these are the ones the guard inherits.
        if (::dup2(lifted[i], kGuardControlFd + i) < 0) report_and_exit(lifted[0], errno);
    }
    int keep[kGuardFdCount + 1] = {0};
    for (int i = 0; i < kGuardFdCount; ++i) keep[i + 1] = kGuardControlFd + i;
    // Also the shell's standard output and error go: a guard that outlives the shell must not
    // keep whoever reads them waiting.
    close_all_except(keep, kGuardFdCount + 1, launch.fd_limit);

    reset_signal_actions();
    ::execve(launch.guard_program, launch.argv, launch.envp);
    report_and_exit(kGuardControlFd, errno);
}

}  // namespace platform::posix
