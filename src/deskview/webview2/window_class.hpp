#pragma once
// The runtime's own window classes. Win32 code only.

#include <windows.h>

#include "platform/result.hpp"

namespace deskview::webview2 {

// A window of class `name` (registered for this program on first use, with `procedure`) whose
// procedure finds `owner` in GWLP_USERDATA. `parent` HWND_MESSAGE makes a message-only window;
// null a top-level one, never shown.
[[nodiscard]] platform::Result<HWND> create_own_window(const wchar_t* name, WNDPROC procedure, void* owner,
                                                       HWND parent, DWORD style, DWORD extended_style);

}  // namespace deskview::webview2
