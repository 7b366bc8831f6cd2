#pragma once
// What each OS gives the health probe (platform/http_probe.hpp): a connection that moves bytes
// within the attempt's deadline, and its own error codes. What is sent and how the answer is
// read is the same everywhere (http_probe.cpp).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/http_probe.hpp"
#include "platform/result.hpp"

namespace platform::http {

using Clock = std::chrono::steady_clock;

// When an attempt must be over, and what runs while it waits (see http_get_status).
struct Attempt {
    Clock::time_point deadline;
    WhileWaiting while_waiting;

    // Waits until a socket is ready: `wait_once(timeout)` waits for it at most `timeout` and says
    // whether it became ready. Up to the deadline, in slices with `while_waiting` run between them
    // when there is one; the OS's time-out or cancellation error when the socket never got ready.
    [[nodiscard]] Result<void> wait(const std::function<Result<bool>(std::chrono::milliseconds)>& wait_once) const;
};

// One connected attempt: every call waits at most until the attempt's deadline and reports the
// system's error (its time-out, or the attempt abandoned) when it cannot go on.
class Connection {
public:
    virtual ~Connection() = default;
    virtual Result<void> send_all(std::string_view bytes) = 0;
    // How many bytes arrived in `buffer`; none once the server has closed the connection.
    virtual Result<std::size_t> receive_some(std::span<char> buffer) = 0;
};

// A connection to `host`:`port` (any of its addresses), made within the attempt.
[[nodiscard]] Result<std::unique_ptr<Connection>> connect(const std::string& host, std::uint16_t port,
                                                          const Attempt& attempt);

// The OS's errors for a host or path that may not go into a request, for an attempt abandoned by
// its caller, and for an answer that is not HTTP (`what` says how).
[[nodiscard]] Error invalid_target();
[[nodiscard]] Error timed_out();
[[nodiscard]] Error cancelled();
[[nodiscard]] Error malformed_answer(const char* what);

}  // namespace platform::http
