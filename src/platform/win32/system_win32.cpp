// Total memory, opening URLs and restarting on Windows.

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/system.hpp"
#include "platform/win32/error.hpp"
#include "platform/win32/text.hpp"

namespace platform {
namespace {

// ShellExecuteW reports failure as a small number of its own; most are Win32 codes, the rest
// are mapped to the code with the matching system text.
DWORD shell_execute_error(INT_PTR result) {
    switch (result) {
        case 0:
        case SE_ERR_OOM: return ERROR_NOT_ENOUGH_MEMORY;
        case SE_ERR_SHARE: return ERROR_SHARING_VIOLATION;
        case SE_ERR_ASSOCINCOMPLETE:
        case SE_ERR_NOASSOC: return ERROR_NO_ASSOCIATION;
        case SE_ERR_DDETIMEOUT:
        case SE_ERR_DDEFAIL:
        case SE_ERR_DDEBUSY: return ERROR_DDE_FAIL;
        case SE_ERR_DLLNOTFOUND: return ERROR_DLL_NOT_FOUND;
        default: return static_cast<DWORD>(result);  // ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ...
    }
}

// COM for the calling thread while ShellExecuteW runs: handlers registered as COM objects need
// it, and a thread that already has it keeps its own.
class ComForThisCall {
public:
    ComForThisCall() noexcept
        : initialised_(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
    ComForThisCall(const ComForThisCall&) = delete;
    ComForThisCall& operator=(const ComForThisCall&) = delete;
    ~ComForThisCall() {
        if (initialised_) ::CoUninitialize();
    }

private:
    bool initialised_;
};

}  // namespace

std::optional<std::uint64_t> total_memory_bytes() noexcept {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!::GlobalMemoryStatusEx(&status)) return std::nullopt;
    return static_cast<std::uint64_t>(status.ullTotalPhys);
}

Result<void> open_url(const std::string& url) {
    const std::wstring target = win32::widen(url);
    if (target.empty() || win32::holds_nul(target)) return win32::windows_error(ERROR_INVALID_PARAMETER);
    const ComForThisCall com;
    // "open" on the URL itself: the system hands it to the handler registered for its scheme as
    // one value. No command line is built and no command interpreter sees it.
    const auto result = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result > 32) return {};
    return win32::windows_error(shell_execute_error(result));
}

void restart_current_process() noexcept {
    try {
        // Windows cannot replace a running program: start a fresh copy with the same command line,
        // then end this one.
        std::vector<wchar_t> self(MAX_PATH);
        for (;;) {
            const DWORD length = ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
            if (length == 0) return;
            if (length < self.size()) break;
            self.resize(self.size() * 2);
        }
        std::wstring line = ::GetCommandLineW();
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started{};
        if (!::CreateProcessW(self.data(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                              &started)) {
            return;
        }
        ::CloseHandle(started.hThread);
        ::CloseHandle(started.hProcess);
        ::ExitProcess(0);
    } catch (...) {
    }
}

}  // namespace platform
