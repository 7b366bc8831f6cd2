// errno values as platform::Error, with the C library's own description.

#include <cerrno>
#include <cstring>

#include "platform/result.hpp"

namespace platform {
namespace {

// strerror_r comes in two shapes: the GNU one returns the text (which may or may not live in
// `buffer`), the XSI one fills `buffer` and returns a status. Overloading on the return type
// picks whichever the C library declared, so this builds against both.
[[maybe_unused]] const char* pick_text(const char* gnu_result, const char*) { return gnu_result; }
[[maybe_unused]] const char* pick_text(int xsi_status, const char* buffer) {
    return xsi_status == 0 ? buffer : nullptr;
}

}  // namespace

Error error_from_errno(int code) {
    char buffer[256] = {};
    // strerror() is not thread-safe and the shell has several threads; strerror_r is.
    const char* text = pick_text(::strerror_r(code, buffer, sizeof buffer), buffer);
    Error error;
    error.code = code;
    error.message =
        (text != nullptr && *text != '\0') ? text : "Unknown error " + std::to_string(code);
    return error;
}

Error last_error() { return error_from_errno(errno); }

}  // namespace platform
