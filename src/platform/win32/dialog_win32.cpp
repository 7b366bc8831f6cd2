#include <windows.h>

#include "platform/dialog.hpp"
#include "platform/win32/text.hpp"

namespace platform {

void show_error_message(std::string_view title, std::string_view text) noexcept {
    try {
        const std::wstring wide_title = win32::widen(title);
        const std::wstring wide_text = win32::widen(text);
        // MB_SETFOREGROUND: nothing of ours is on screen yet, so the box must come forward itself.
        ::MessageBoxW(nullptr, wide_text.c_str(), wide_title.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    } catch (...) {
        // Out of memory while failing already: the log and standard error still hold the text.
    }
}

}  // namespace platform
