// Child: the shell's handles on a started program.

#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cerrno>

#include "platform/posix/child_impl.hpp"
#include "platform/posix/pidfd.hpp"
#include "platform/process.hpp"

namespace platform {

Child::Child(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;
Child::~Child() = default;

std::uint32_t Child::pid() const noexcept {
    return impl_ ? static_cast<std::uint32_t>(impl_->pid) : 0;
}

ProcessState Child::poll() const noexcept {
    if (!impl_ || !impl_->pidfd) return ProcessState::unknown;
    switch (posix::wait_pidfd(impl_->pidfd.get(), 0)) {
        case posix::PidfdState::running: return ProcessState::running;
        case posix::PidfdState::exited: return ProcessState::exited;
        case posix::PidfdState::failed: break;
    }
    return ProcessState::unknown;
}

ExitWaitable Child::exit_waitable() const noexcept { return impl_ && impl_->pidfd ? impl_->pidfd.get() : -1; }

Result<ExitStatus> Child::exit_status() const {
    if (!impl_ || !impl_->pidfd) return error_from_errno(EBADF);
    if (poll() != ProcessState::exited) return error_from_errno(EBUSY);
    // Only a process's parent learns how it ended. Read without reaping it: whoever ends the
    // tree still reaps it.
    siginfo_t info{};
    // P_PIDFD (Linux 5.4), which the C library's headers may not name yet.
    constexpr int kByPidfd = 3;
    if (impl_->guard || ::waitid(static_cast<idtype_t>(kByPidfd), static_cast<id_t>(impl_->pidfd.get()), &info,
                                 WEXITED | WNOHANG | WNOWAIT) != 0)
        return error_from_errno(ECHILD);
    if (info.si_code == CLD_EXITED) return ExitStatus{ExitStatus::Kind::code, info.si_status};
    return ExitStatus{ExitStatus::Kind::signal, info.si_status};
}

void Child::drain_output(std::function<void(std::string_view)> sink) {
    if (impl_) impl_->output.start(std::move(sink));
}

Result<void> Child::Impl::ask_guard(char command, char answer, std::chrono::milliseconds timeout) {
    const std::lock_guard<std::mutex> lock(guard_mutex);
    if (!guard) return error_from_errno(EINVAL);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    ssize_t sent = 0;
    do {
        sent = ::send(guard.get(), &command, 1, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent != 1) return last_error();

    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return error_from_errno(ETIMEDOUT);
        struct pollfd watched {};
        watched.fd = guard.get();
        watched.events = POLLIN;
        const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return last_error();
        if (ready == 0) continue;  // the deadline check above ends it
        char reply = 0;
        const ssize_t got = ::recv(guard.get(), &reply, 1, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got < 0) return last_error();
        if (got == 0) return error_from_errno(ECONNRESET);  // the guard is gone
        // An answer to an earlier request that timed out may still be on its way; skip it.
        if (reply == answer) return {};
    }
}

}  // namespace platform
