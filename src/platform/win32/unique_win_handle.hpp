#pragma once
// The owner of a Win32 kernel object HANDLE (processes, threads, pipes, events, jobs). Win32 code
// only.
//
// Null is the one invalid value here. Calls that report failure as INVALID_HANDLE_VALUE instead
// (CreateFileW, CreateNamedPipeW) go through adopt_file_handle, so that value is never owned.

#include <windows.h>

#include "platform/unique_handle.hpp"

namespace platform {

struct WinHandleTraits {
    using value_type = HANDLE;
    static constexpr HANDLE invalid() noexcept { return nullptr; }
    static void close(HANDLE handle) noexcept { ::CloseHandle(handle); }
};

// Destroying a UniqueWinHandle closes the handle it holds.
using UniqueWinHandle = UniqueHandle<WinHandleTraits>;

// Takes the result of a call that fails with INVALID_HANDLE_VALUE.
[[nodiscard]] inline UniqueWinHandle adopt_file_handle(HANDLE handle) noexcept {
    return UniqueWinHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

}  // namespace platform
