#pragma once
// Windows of the double: their owner, and the window classes registered from this DLL.

#include <windows.h>

#include "platform/unique_handle.hpp"

namespace engine_double {

struct WindowTraits {
    using value_type = HWND;
    static constexpr HWND invalid() noexcept { return nullptr; }
    static void close(HWND window) noexcept { ::DestroyWindow(window); }
};

// Destroying a UniqueWindow destroys the window it holds. Only on the window's own thread, as
// DestroyWindow requires; every object of the double lives on that thread.
using UniqueWindow = platform::UniqueHandle<WindowTraits>;

// This DLL's module handle (window classes belong to it, not to the program).
[[nodiscard]] HINSTANCE this_module();

// Registers window class `name` of this DLL once per process; later calls find it registered.
[[nodiscard]] bool ensure_class(const wchar_t* name, WNDPROC procedure);

}  // namespace engine_double
