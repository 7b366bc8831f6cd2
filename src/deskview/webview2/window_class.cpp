/*
 * Registers the window class on demand, creates a zero-sized window of it, then ties the caller's
 * `owner` pointer to that window; a failed Win32 call comes back as an error result.
 */
#include "deskview/webview2/window_class.hpp"

namespace deskview::webview2 {

platform::Result<HWND> create_own_window(const wchar_t* name, WNDPROC procedure, void* owner, HWND parent,
                                         DWORD style, DWORD extended_style) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = name;
    // Registered already by an earlier window of the class: that is as good.
    if (::RegisterClassExW(&window_class) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return platform::last_error();
    // Messages sent during creation, such as WM_NCCREATE and WM_CREATE, reach `procedure` before
    // GWLP_USERDATA is set, so it must expect a null owner there.
    const HWND window = ::CreateWindowExW(extended_style, name, L"", style, 0, 0, 0, 0, parent, nullptr,
                                          ::GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr) return platform::last_error();
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owner));
    return window;
}

}  // namespace deskview::webview2
