#pragma once
// Text at the Win32 boundary: the shell works in UTF-8, the wide Win32 calls in UTF-16.
//
// Neither direction fails. What cannot be converted faithfully (an unpaired surrogate in a file
// name, a byte that is not UTF-8) becomes U+FFFD, so a person still sees where it was.

#include <string>
#include <string_view>

namespace platform::win32 {

[[nodiscard]] std::wstring widen(std::string_view utf8);
[[nodiscard]] std::string narrow(std::wstring_view utf16);

// Whether `text` holds a NUL, which would silently cut it short at a C string boundary.
[[nodiscard]] inline bool holds_nul(std::wstring_view text) noexcept {
    return text.find(L'\0') != std::wstring_view::npos;
}

// `path` without a leading "\\?\" (or "\\?\UNC\" turned back into "\\"): the long-path form the
// system sometimes hands out is the same place, but not what a person expects to read.
[[nodiscard]] std::wstring without_verbatim_prefix(std::wstring path);

}  // namespace platform::win32
