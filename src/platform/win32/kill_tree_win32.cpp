// kill_tree(): taskkill /F /T ends the program and every process it started.
//
// taskkill is started by its full path in the system folder. Started by bare name, CreateProcess
// would look for it in the shell's own folder and the current folder first, so a taskkill.exe
// planted there would run in its place.

#include <windows.h>

#include <string>

#include "platform/process.hpp"
#include "platform/win32/child_impl.hpp"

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

}  // namespace

void kill_tree(const Child& child) noexcept {
    try {
        const Child::Impl& impl = child.impl();
        if (!impl.process) return;
        const std::filesystem::path folder = system_folder();
        if (folder.empty()) return;

        LaunchOptions taskkill;
        taskkill.program = folder / L"taskkill.exe";
        taskkill.args = {"/F", "/T", "/PID", std::to_string(impl.pid)};
        Result<Child> started = win32::start_child(taskkill, win32::StandardInput::null_device);
        if (!started) return;
        // What it says is of no use to anyone, but it must not block on a full pipe.
        started.value().drain_output([](std::string_view) {});
        const HANDLE process = started.value().impl().process.get();
        if (::WaitForSingleObject(process, kTaskkillBudgetMs) != WAIT_OBJECT_0) {
            ::TerminateProcess(process, 1);  // hung: leave nothing of ours behind
            return;
        }
        DWORD code = 1;
        // Only when taskkill says it did its work is there an end to wait for; otherwise (the
        // program had already exited, or taskkill refused) the outcome is ignored.
        if (::GetExitCodeProcess(process, &code) && code == 0) {
            ::WaitForSingleObject(impl.process.get(), kExitBudgetMs);
        }
    } catch (...) {
        // Out of memory while building the command: nothing better to do than to give up quietly.
    }
}

}  // namespace platform
