#pragma once
// The owner of a window (HWND) that this layer creates for itself. Win32 code only.
//
// A window belongs to the thread that created it: only that thread may destroy its owner.

#include <windows.h>

#include "platform/unique_handle.hpp"

namespace platform {

struct WindowTraits {
    using value_type = HWND;
    static constexpr HWND invalid() noexcept { return nullptr; }
    static void close(HWND window) noexcept { ::DestroyWindow(window); }
};

// Destroying a UniqueWindow destroys the window it holds.
using UniqueWindow = UniqueHandle<WindowTraits>;

}  // namespace platform
