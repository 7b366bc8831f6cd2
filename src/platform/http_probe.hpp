#pragma once
// A health probe: one HTTP GET, status only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/result.hpp"

namespace platform {

// Runs while an attempt waits for the network, at least every kProbeWaitSlice: the attempt goes
// on while it returns true and is abandoned, as an error, once it returns false: how the owner of
// an attempt running on a thread of its own gives it up without waiting for its budget.
using WhileWaiting = std::function<bool()>;
inline constexpr std::chrono::milliseconds kProbeWaitSlice{10};

// Sends one GET request for `path` to `host`:`port` on a fresh connection and returns the
// response's status code as soon as the status line and headers are in; the body is never read.
// No header or body of the caller's own is sent. The whole attempt (connect, send, receive) is
// bounded by `budget`. Transport failures (refused, reset, timed out, garbage) and an attempt that
// `while_waiting` abandoned are errors.
[[nodiscard]] Result<int> http_get_status(const std::string& host, std::uint16_t port,
                                          const std::string& path,
                                          std::chrono::milliseconds budget,
                                          const WhileWaiting& while_waiting = {});

}  // namespace platform
