#pragma once
// A health probe: one HTTP GET, status only.

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/result.hpp"

namespace platform {

// Sends one GET request for `path` to `host`:`port` on a fresh connection and returns the
// response's status code as soon as the status line and headers are in; the body is never read.
// No header or body of the caller's own is sent. The whole attempt (connect, send, receive) is
// bounded by `budget`. Transport failures (refused, reset, timed out, garbage) are errors.
[[nodiscard]] Result<int> http_get_status(const std::string& host, std::uint16_t port,
                                          const std::string& path,
                                          std::chrono::milliseconds budget);

}  // namespace platform
