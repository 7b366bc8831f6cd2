#pragma once
// A health probe: one HTTP GET, status only. StatusRequest goes as far as it can without waiting
// and says what to wait on, so an event loop can drive it; http_get_status() drives one to the
// end on the calling thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/io_wait.hpp"
#include "platform/result.hpp"

namespace platform {

namespace http {
class Connection;
}

// One GET request for a path, status only: sends "GET <path> HTTP/1.1" with Host and
// "Connection: close" (no header or body of the caller's own) and reads the answer's status line
// and headers, never its body. Destroying it closes the connection at once.
class StatusRequest {
public:
    // Starts the request on a fresh non-blocking connection to `host`:`port` (any of its
    // addresses, tried in turn); nothing waits once the host is resolved, and a numeric host
    // never reaches the resolver. Errors: a host or path that would change the request (blanks,
    // line breaks, a path not starting with '/'), the system's refusal to make a socket, or an
    // immediate failure of the last address.
    [[nodiscard]] static Result<StatusRequest> start(const std::string& host, std::uint16_t port,
                                                     const std::string& path);

    StatusRequest(StatusRequest&&) noexcept;
    StatusRequest& operator=(StatusRequest&&) noexcept;
    StatusRequest(const StatusRequest&) = delete;
    StatusRequest& operator=(const StatusRequest&) = delete;
    ~StatusRequest();

    // What to wait on before advance() can go further; valid while the request lives (a
    // moved-from request has nothing to wait on).
    [[nodiscard]] IoWait waiting_for() const noexcept;

    // Goes as far as it can without waiting (connection made, request sent, answer head read).
    // The status once the head is in; an error: refused (after the last address), reset, closed
    // before the head ended, not HTTP, head too long; std::nullopt: wait on waiting_for() again,
    // then call again. Once it has given an outcome it gives the same one again. Not for a
    // moved-from request.
    [[nodiscard]] std::optional<Result<int>> advance();

private:
    StatusRequest(std::unique_ptr<http::Connection> connection, std::string request);
    [[nodiscard]] std::optional<Result<int>> step();

    std::unique_ptr<http::Connection> connection_;
    std::string request_;
    std::size_t sent_ = 0;
    std::string head_;
    std::optional<Result<int>> outcome_;
};

// Runs while an attempt waits for the network, at least every kProbeWaitSlice: the attempt goes
// on while it returns true and is abandoned, as an error, once it returns false: how the owner of
// an attempt running on a thread of its own gives it up without waiting for its budget.
using WhileWaiting = std::function<bool()>;
inline constexpr std::chrono::milliseconds kProbeWaitSlice{10};

// One StatusRequest for `path` on `host`:`port`, driven to its end on this thread: the status
// code as soon as the status line and headers are in. The whole attempt (connect, send, receive)
// is bounded by `budget`. Transport failures (refused, reset, timed out, garbage) and an attempt
// that `while_waiting` abandoned are errors.
[[nodiscard]] Result<int> http_get_status(const std::string& host, std::uint16_t port,
                                          const std::string& path,
                                          std::chrono::milliseconds budget,
                                          const WhileWaiting& while_waiting = {});

}  // namespace platform
