#pragma once
// What each OS gives the health probe (platform/http_probe.hpp): a connection that moves bytes
// within the attempt's deadline, and its own error codes. What is sent and how the answer is
// read is the same everywhere (http_probe.cpp).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace platform::http {

using Clock = std::chrono::steady_clock;

// One connected attempt: every call waits at most until the attempt's deadline and reports the
// system's error (or its time-out) when it cannot go on.
class Connection {
public:
    virtual ~Connection() = default;
    virtual Result<void> send_all(std::string_view bytes) = 0;
    // How many bytes arrived in `buffer`; none once the server has closed the connection.
    virtual Result<std::size_t> receive_some(std::span<char> buffer) = 0;
};

// A connection to `host`:`port` (any of its addresses), made before `deadline`.
[[nodiscard]] Result<std::unique_ptr<Connection>> connect(const std::string& host, std::uint16_t port,
                                                          Clock::time_point deadline);

// The OS's errors for a host or path that may not go into a request, and for an answer that is
// not HTTP (`what` says how).
[[nodiscard]] Error invalid_target();
[[nodiscard]] Error malformed_answer(const char* what);

}  // namespace platform::http
