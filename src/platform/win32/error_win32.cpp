// Errors as values on Windows: GetLastError codes with the system's description.

#include <windows.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/result.hpp"
#include "platform/win32/error.hpp"
#include "platform/win32/text.hpp"

namespace platform {
namespace win32 {

Error windows_error(DWORD code) {
    wchar_t* buffer = nullptr;
    // The system allocates the text (LocalAlloc); IGNORE_INSERTS because nobody supplies the
    // arguments some messages have placeholders for.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
        reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    const std::unique_ptr<wchar_t, decltype(&::LocalFree)> owned(buffer, &::LocalFree);
    std::wstring text = length > 0 && buffer != nullptr ? std::wstring(buffer, length) : std::wstring();
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
    Error error;
    error.code = static_cast<int>(code);
    error.message = text.empty() ? "Unknown error " + std::to_string(code) : narrow(text);
    return error;
}

}  // namespace win32

Error error_from_errno(int code) {
    char buffer[256] = {};
    Error error;
    error.code = code;
    // strerror_s is the thread-safe form the Windows C library has.
    error.message = ::strerror_s(buffer, sizeof buffer, code) == 0 && buffer[0] != '\0'
                        ? std::string(buffer)
                        : "Unknown error " + std::to_string(code);
    return error;
}

// On Windows the system's failures are reported through GetLastError, not errno.
Error last_error() { return win32::windows_error(::GetLastError()); }

}  // namespace platform
