// Child: the shell's handles on a started program.

#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>

#include "platform/posix/child_impl.hpp"
#include "platform/posix/pidfd.hpp"
#include "platform/process.hpp"

namespace platform {
namespace {

using posix::GuardMessage;

// The guard reports as soon as it has reaped its program, which it watches through a pidfd of
// its own: a moment after our pidfd turns readable. Only a stopped or overloaded guard is late.
constexpr std::chrono::milliseconds kStatusWait{2000};

ExitStatus from_wait_status(int status) {
    if (WIFSIGNALED(status)) return ExitStatus{ExitStatus::Kind::signal, WTERMSIG(status)};
    return ExitStatus{ExitStatus::Kind::code, WEXITSTATUS(status)};
}

// From waitid's answer for an ended child.
ExitStatus from_siginfo(const siginfo_t& info) {
    if (info.si_code == CLD_EXITED) return ExitStatus{ExitStatus::Kind::code, info.si_status};
    return ExitStatus{ExitStatus::Kind::signal, info.si_status};
}

// waitid on the child's pidfd, falling back on its pid on kernels before 5.4 (which know no
// P_PIDFD; there the pid is safe as long as the child is ours and unreaped).
int wait_for(const Child::Impl& child, siginfo_t& info, int options) {
    info = siginfo_t{};
    if (::waitid(P_PIDFD, static_cast<id_t>(child.pidfd.get()), &info, options) == 0) return 0;
    if (errno != EINVAL) return -1;
    return ::waitid(P_PID, static_cast<id_t>(child.pid), &info, options);
}

Error still_running() { return Error{EBUSY, "进程仍在运行"}; }

}  // namespace

Child::Child(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;
Child::~Child() = default;

std::uint32_t Child::pid() const noexcept {
    return impl_ ? static_cast<std::uint32_t>(impl_->pid) : 0;
}

std::uint32_t Child::own_pid() const noexcept {
    if (!impl_) return 0;
    return static_cast<std::uint32_t>(impl_->own_pid > 0 ? impl_->own_pid : impl_->pid);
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

Result<ExitStatus> Child::exit_status() const {
    if (!impl_ || !impl_->pidfd) return error_from_errno(EBADF);
    return impl_->exit_status();
}

std::optional<IoWait> Child::exit_report() const {
    if (!impl_ || !impl_->pidfd) return std::nullopt;
    return impl_->exit_report();
}

ExitWaitable Child::exit_waitable() const noexcept {
    return impl_ ? static_cast<ExitWaitable>(impl_->pidfd.get()) : -1;
}

void Child::drain_output(std::function<void(std::string_view)> sink) {
    if (impl_) impl_->output.start(std::move(sink));
}

Result<GuardMessage> Child::Impl::next_guard_message(Deadline deadline) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // A deadline already passed still takes what has arrived: how a loop reads without waiting.
        struct pollfd watched {};
        watched.fd = guard.get();
        watched.events = POLLIN;
        const int ready = ::poll(&watched, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return last_error();
        if (ready == 0) {
            if (left.count() <= 0) return error_from_errno(ETIMEDOUT);
            continue;
        }
        GuardMessage message;
        const ssize_t got = ::recv(guard.get(), &message, sizeof message, MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got < 0) return last_error();
        if (got == 0) return error_from_errno(ECONNRESET);  // the guard is gone
        if (got != static_cast<ssize_t>(sizeof message)) return error_from_errno(EPROTO);
        if (message.kind == GuardMessage::exited) ended = from_wait_status(message.value);
        return message;
    }
}

Result<void> Child::Impl::send_to_guard(char command) {
    if (!guard) return error_from_errno(EINVAL);
    ssize_t sent = 0;
    do {
        sent = ::send(guard.get(), &command, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
    if (sent != 1) return last_error();
    return {};
}

Result<void> Child::Impl::tell_guard(char command) {
    const std::lock_guard<std::mutex> lock(mutex);
    return send_to_guard(command);
}

Result<bool> Child::Impl::guard_answered(GuardMessage::Kind answer) {
    const std::lock_guard<std::mutex> lock(mutex);
    if (!guard) return error_from_errno(EINVAL);
    const auto now = std::chrono::steady_clock::now();
    for (;;) {
        Result<GuardMessage> message = next_guard_message(now);
        if (!message) {
            if (message.error().code == ETIMEDOUT) return false;
            return message.error();
        }
        if (message.value().kind == answer) return true;
    }
}

Result<void> Child::Impl::ask_guard(char command, GuardMessage::Kind answer,
                                    std::chrono::milliseconds timeout) {
    const std::lock_guard<std::mutex> lock(mutex);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (Result<void> sent = send_to_guard(command); !sent) return sent;
    for (;;) {
        Result<GuardMessage> message = next_guard_message(deadline);
        if (!message) return message.error();
        // Anything else is an exit status (kept on the way) or the answer to an earlier request
        // that timed out.
        if (message.value().kind == answer) return {};
    }
}

Result<ExitStatus> Child::Impl::exit_status() {
    const std::lock_guard<std::mutex> lock(mutex);
    if (ended) return *ended;
    switch (posix::wait_pidfd(pidfd.get(), 0)) {
        case posix::PidfdState::running: return still_running();
        case posix::PidfdState::failed: return last_error();
        case posix::PidfdState::exited: break;
    }
    if (!guard) return direct_exit_status();
    const auto deadline = std::chrono::steady_clock::now() + kStatusWait;
    while (!ended) {
        if (Result<GuardMessage> message = next_guard_message(deadline); !message) {
            // Killed or stopped, the guard cannot tell; nobody else can.
            return Error{message.error().code,
                         "作业守护进程未报告退出状态: " + message.error().message};
        }
    }
    return *ended;
}

std::optional<IoWait> Child::Impl::exit_report() {
    const std::lock_guard<std::mutex> lock(mutex);
    if (ended || !guard || posix::wait_pidfd(pidfd.get(), 0) != posix::PidfdState::exited) return std::nullopt;
    // Whatever has arrived is taken in; a guard that is gone answers at once (with an error).
    const auto now = std::chrono::steady_clock::now();
    while (!ended) {
        Result<GuardMessage> message = next_guard_message(now);
        if (!message) {
            if (message.error().code == ETIMEDOUT) return IoWait{guard.get()};
            return std::nullopt;
        }
    }
    return std::nullopt;
}

Result<ExitStatus> Child::Impl::direct_exit_status() {
    siginfo_t info{};
    // WNOWAIT: the zombie stays, for kill_tree (or whoever) to reap.
    if (wait_for(*this, info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        // ECHILD: someone reaped it without telling us.
        const Error why = last_error();
        return Error{why.code, "无法读取退出状态: " + why.message};
    }
    if (info.si_pid == 0) return still_running();  // ended a moment ago: not yet waitable
    ended = from_siginfo(info);
    return *ended;
}

void Child::Impl::reap_direct_child() {
    const std::lock_guard<std::mutex> lock(mutex);
    siginfo_t info{};
    if (wait_for(*this, info, WEXITED | WNOHANG) == 0 && info.si_pid != 0) {
        ended = from_siginfo(info);
    }
}

}  // namespace platform
