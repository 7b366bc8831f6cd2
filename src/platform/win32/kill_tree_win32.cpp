// kill_tree(): taskkill /F /T ends the program and every process it started; when it cannot,
// the program and what can be found of its tree are ended here.
//
// taskkill is started by its full path in the system folder. Started by bare name, CreateProcess
// would look for it in the shell's own folder and the current folder first, so a taskkill.exe
// planted there would run in its place.

#include <windows.h>

#include <string>

#include "platform/process.hpp"
#include "platform/win32/child_impl.hpp"
#include "platform/win32/error.hpp"
#include "platform/win32/process_tree.hpp"

namespace platform {
namespace {

// taskkill answers within a second on a healthy system; past this something is wrong with it.
constexpr DWORD kTaskkillBudgetMs = 10000;
// taskkill returns once it asked for the end; the process is gone a moment later.
constexpr DWORD kExitBudgetMs = 5000;

std::filesystem::path system_folder() {
    wchar_t buffer[MAX_PATH];
    const UINT length = ::GetSystemDirectoryW(buffer, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return {};
    return std::filesystem::path(std::wstring(buffer, length));
}

// Runs taskkill /F /T for `pid`; true when it reported success.
bool run_taskkill(DWORD pid) {
    const std::filesystem::path folder = system_folder();
    if (folder.empty()) return false;
    LaunchOptions taskkill;
    taskkill.program = folder / L"taskkill.exe";
    taskkill.args = {"/F", "/T", "/PID", std::to_string(pid)};
    Result<Child> started = win32::start_child(taskkill, win32::StandardInput::null_device);
    if (!started) return false;
    // What it says is of no use to anyone, but it must not block on a full pipe.
    started.value().drain_output([](std::string_view) {});
    const HANDLE process = started.value().impl().process.get();
    if (::WaitForSingleObject(process, kTaskkillBudgetMs) != WAIT_OBJECT_0) {
        ::TerminateProcess(process, 1);  // hung: leave nothing of ours behind
        return false;
    }
    DWORD code = 1;
    return ::GetExitCodeProcess(process, &code) && code == 0;
}

}  // namespace

Result<void> kill_tree(const Child& child) noexcept {
    try {
        const Child::Impl& impl = child.impl();
        if (!impl.process) return win32::windows_error(ERROR_INVALID_HANDLE);
        // taskkill returns once it asked for the end; the process is gone a moment later. When it
        // failed (Wine's refuses /T; on Windows it can fail too) there is nothing to wait for.
        const bool asked = run_taskkill(impl.pid);
        if (::WaitForSingleObject(impl.process.get(), asked ? kExitBudgetMs : 0) == WAIT_OBJECT_0) return {};
        // Still running: end it ourselves, with what can be found of its tree.
        const Result<void> ended = win32::end_process_tree(impl.process.get(), impl.pid);
        const DWORD waited = ::WaitForSingleObject(impl.process.get(), kExitBudgetMs);
        if (waited == WAIT_OBJECT_0) return {};
        if (!ended) return ended;
        return waited == WAIT_TIMEOUT ? win32::windows_error(WAIT_TIMEOUT) : last_error();
    } catch (...) {
        // Out of memory while building the command; the text would need memory too.
        return Error{ERROR_NOT_ENOUGH_MEMORY, {}};
    }
}

}  // namespace platform
