#pragma once
// Win32 error codes as platform::Error, with the system's own description. Win32 code only.

#include <windows.h>

#include "platform/result.hpp"

namespace platform::win32 {

// `code` (a GetLastError value, a Winsock error or an HRESULT) with the text FormatMessageW has
// for it in the user's language, without the trailing line break.
[[nodiscard]] Error windows_error(DWORD code);

}  // namespace platform::win32
