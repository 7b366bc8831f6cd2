// TreeKill: taskkill /F /T ends the program and every process it started; when it cannot,
// the program and what can be found of its tree are ended here.
//
// taskkill is started by its full path in the system folder. Started by bare name, CreateProcess
// would look for it in the shell's own folder and the current folder first, so a taskkill.exe
// planted there would run in its place.

#include <windows.h>

#include <optional>
#include <string>

#include "platform/process.hpp"
#include "platform/win32/child_impl.hpp"
#include "platform/win32/error.hpp"
#include "platform/win32/process_tree.hpp"

namespace platform {
namespace {

std::filesystem::path system_folder() {
    wchar_t buffer[MAX_PATH];
    const UINT length = ::GetSystemDirectoryW(buffer, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return {};
    return std::filesystem::path(std::wstring(buffer, length));
}

// Starts taskkill /F /T for `pid`; nothing when it cannot be started.
std::optional<Child> start_taskkill(DWORD pid) {
    const std::filesystem::path folder = system_folder();
    if (folder.empty()) return std::nullopt;
    LaunchOptions taskkill;
    taskkill.program = folder / L"taskkill.exe";
    taskkill.args = {"/F", "/T", "/PID", std::to_string(pid)};
    Result<Child> started = win32::start_child(taskkill, win32::StandardInput::null_device);
    if (!started) return std::nullopt;
    // What it says is of no use to anyone, but it must not block on a full pipe.
    started.value().drain_output([](std::string_view) {});
    return std::move(started).value();
}

}  // namespace

// taskkill answers within a second on a healthy system; past this something is wrong with it.
// It returns once it asked for the end; the process is gone a moment later.
const std::chrono::milliseconds TreeKill::press_after{10000};
const std::chrono::milliseconds TreeKill::budget{15000};

struct TreeKill::State {
    std::optional<Child> taskkill;
    bool pressed = false;
    Result<void> pressed_outcome;
};

TreeKill::TreeKill(const Child& child) noexcept : child_(&child) {
    try {
        state_ = std::make_unique<State>();
        if (child.impl().process) state_->taskkill = start_taskkill(child.impl().pid);
    } catch (...) {
        // Out of memory while building the command: ended below, or reported by finish().
    }
    if (state_ && !state_->taskkill) press();
}

TreeKill::TreeKill(TreeKill&&) noexcept = default;
TreeKill& TreeKill::operator=(TreeKill&&) noexcept = default;
TreeKill::~TreeKill() {
    // A taskkill still running is ours too: nothing is left behind.
    if (state_ && state_->taskkill) ::TerminateProcess(state_->taskkill->impl().process.get(), 1);
}

std::optional<IoWait> TreeKill::helper() const noexcept {
    if (!state_ || !state_->taskkill) return std::nullopt;
    return IoWait{state_->taskkill->exit_waitable()};
}

bool TreeKill::helper_reported() noexcept {
    if (!state_ || !state_->taskkill) return false;
    const HANDLE process = state_->taskkill->impl().process.get();
    if (::WaitForSingleObject(process, 0) != WAIT_OBJECT_0) return true;
    DWORD code = 1;
    const bool asked = ::GetExitCodeProcess(process, &code) && code == 0;
    state_->taskkill.reset();
    // Wine's taskkill refuses /T, and on Windows it can fail too: then we end it ourselves.
    if (!asked) press();
    return false;
}

void TreeKill::press() noexcept {
    if (!state_ || state_->pressed) return;
    state_->pressed = true;
    if (state_->taskkill) {
        ::TerminateProcess(state_->taskkill->impl().process.get(), 1);  // hung
        state_->taskkill.reset();
    }
    const Child::Impl& impl = child_->impl();
    if (!impl.process) return;
    // Still running: end it ourselves, with what can be found of its tree.
    if (::WaitForSingleObject(impl.process.get(), 0) != WAIT_OBJECT_0) {
        try {
            state_->pressed_outcome = win32::end_process_tree(impl.process.get(), impl.pid);
        } catch (...) {
            state_->pressed_outcome = Error{ERROR_NOT_ENOUGH_MEMORY, {}};
        }
    }
}

Result<void> TreeKill::finish() noexcept {
    if (!state_) return Error{ERROR_NOT_ENOUGH_MEMORY, {}};
    const Child::Impl& impl = child_->impl();
    if (!impl.process) return win32::windows_error(ERROR_INVALID_HANDLE);
    const DWORD waited = ::WaitForSingleObject(impl.process.get(), 0);
    if (waited == WAIT_OBJECT_0) return {};
    if (!state_->pressed_outcome) return state_->pressed_outcome;
    return waited == WAIT_TIMEOUT ? win32::windows_error(WAIT_TIMEOUT) : last_error();
}

}  // namespace platform
