// Child: the shell's handles on a started program (Windows).

#include "platform/win32/child_impl.hpp"
#include "platform/win32/error.hpp"

namespace platform {

Child::Child(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;
Child::~Child() = default;

std::uint32_t Child::pid() const noexcept { return impl_ ? static_cast<std::uint32_t>(impl_->pid) : 0; }

// Windows has no PID namespaces: a process is known by one id everywhere.
std::uint32_t Child::own_pid() const noexcept { return pid(); }

ProcessState Child::poll() const noexcept {
    if (!impl_ || !impl_->process) return ProcessState::unknown;
    DWORD code = 0;
    if (!::GetExitCodeProcess(impl_->process.get(), &code)) return ProcessState::unknown;
    if (code != STILL_ACTIVE) return ProcessState::exited;
    // STILL_ACTIVE (259) is also a code a program may exit with: only the handle's state says
    // for sure.
    switch (::WaitForSingleObject(impl_->process.get(), 0)) {
        case WAIT_OBJECT_0: return ProcessState::exited;
        case WAIT_TIMEOUT: return ProcessState::running;
        default: return ProcessState::unknown;
    }
}

Result<ExitStatus> Child::exit_status() const {
    if (!impl_ || !impl_->process) return win32::windows_error(ERROR_INVALID_HANDLE);
    // The handle's state first: STILL_ACTIVE is also a code a program may end with.
    switch (::WaitForSingleObject(impl_->process.get(), 0)) {
        case WAIT_OBJECT_0: break;
        case WAIT_TIMEOUT: return Error{0, "进程仍在运行"};
        default: return last_error();
    }
    DWORD code = 0;
    if (!::GetExitCodeProcess(impl_->process.get(), &code)) return last_error();
    // Windows knows no signals: a crash is an exit code too (0xC0000005 and the like), shown as the
    // signed value the system's own tools print for it.
    return ExitStatus{ExitStatus::Kind::code, static_cast<int>(code)};
}

// The exit code is there the moment the process handle is signalled.
std::optional<IoWait> Child::exit_report() const { return std::nullopt; }

ExitWaitable Child::exit_waitable() const noexcept {
    return impl_ && impl_->process ? reinterpret_cast<ExitWaitable>(impl_->process.get()) : ExitWaitable{0};
}

void Child::drain_output(std::function<void(std::string_view)> sink) {
    if (impl_) impl_->output.start(std::move(sink));
}

}  // namespace platform
