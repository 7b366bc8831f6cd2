#include <windows.h>

#include <string>

#include "descendants.hpp"
#include "platform/win32/unique_win_handle.hpp"

namespace demo {
namespace {

using platform::UniqueWinHandle;

// What a descendant is asked to be, as its one argument. Not one of the back-end's options: only
// we start the program so.
constexpr std::string_view kSleeper = "--demo-descendant=sleep";
constexpr std::string_view kMiddle = "--demo-descendant=middle";

// How long the middle process may take to start the grandchild and leave.
constexpr DWORD kMiddleBudgetMs = 30000;

Problem os_problem(const char* step) {
    return Problem{std::string("无法创建子进程 (") + step + "): 错误 " + std::to_string(::GetLastError())};
}

std::wstring self_path() {
    std::wstring path(32768, L'\0');
    path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path;
}

// Starts this program again as a descendant. It inherits no handle of ours (the port, the
// pipes), and CREATE_NO_WINDOW keeps its console from showing.
Outcome<UniqueWinHandle> start_self(std::string_view role) {
    const std::wstring program = self_path();
    std::wstring line = L"\"" + program + L"\" " + std::wstring(role.begin(), role.end());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                          &startup, &started)) {
        return os_problem("CreateProcessW");
    }
    ::CloseHandle(started.hThread);
    return UniqueWinHandle(started.hProcess);
}

[[noreturn]] void sleep_until_killed() {
    for (;;) ::Sleep(INFINITE);
}

}  // namespace

std::optional<int> run_as_descendant(const std::vector<std::string>& args) {
    if (args.size() != 1) return std::nullopt;
    if (args[0] == kSleeper) sleep_until_killed();
    if (args[0] != kMiddle) return std::nullopt;
    // The middle process: starts the grandchild and leaves at once, so the grandchild's parent
    // id names a process that is gone, as with a launcher that re-starts itself. Its exit code
    // tells the grandchild's id (0: it could not be started).
    auto grandchild = start_self(kSleeper);
    return grandchild ? static_cast<int>(::GetProcessId(grandchild.value().get())) : 0;
}

Outcome<Descendants> spawn_sleeping_descendants() {
    auto child = start_self(kSleeper);
    if (!child) return std::move(child).error();
    const auto give_up = [&child](Problem problem) -> Outcome<Descendants> {
        ::TerminateProcess(child.value().get(), 1);
        return problem;
    };
    auto middle = start_self(kMiddle);
    if (!middle) return give_up(std::move(middle).error());
    DWORD grandchild = 0;
    if (::WaitForSingleObject(middle.value().get(), kMiddleBudgetMs) != WAIT_OBJECT_0 ||
        !::GetExitCodeProcess(middle.value().get(), &grandchild) || grandchild == 0) {
        ::TerminateProcess(middle.value().get(), 1);
        return give_up(Problem{"无法创建脱离父进程的孙进程"});
    }
    return Descendants{static_cast<pid_t>(::GetProcessId(child.value().get())), static_cast<pid_t>(grandchild)};
}

}  // namespace demo
