#pragma once
// Strings the engine hands out. Win32 code only.

#include <objbase.h>

#include <memory>
#include <string>

#include "platform/win32/text.hpp"

namespace deskview::webview2 {

// The UTF-8 text of a string the engine allocated, which this frees (null reads as empty).
[[nodiscard]] inline std::string take_engine_string(LPWSTR text) {
    const std::unique_ptr<wchar_t, decltype(&::CoTaskMemFree)> owned(text, &::CoTaskMemFree);
    return text != nullptr ? platform::win32::narrow(text) : std::string();
}

}  // namespace deskview::webview2
