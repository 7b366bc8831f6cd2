#pragma once
// What each OS gives the health request (platform/http_probe.hpp): a connection that never waits,
// only says what to wait on, and its own error codes. What is sent and how the answer is read is
// the same everywhere (http_probe.cpp).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/io_wait.hpp"
#include "platform/result.hpp"

namespace platform::http {

// One connection being made to a host's addresses, in turn, and then used; no call waits.
// Destroying it closes the socket at once.
class Connection {
public:
    virtual ~Connection() = default;

    // Starts connecting to `host`:`port`. Fails when no address is left to try: the system
    // refused a socket, or the last address failed at once.
    [[nodiscard]] static Result<std::unique_ptr<Connection>> open(const std::string& host, std::uint16_t port);

    // Call first in every step: takes in what happened since the last one and goes on with
    // connecting (a refused address gives way to the next). Whether the connection is made; the
    // last address's error once none is left.
    [[nodiscard]] virtual Result<bool> update() = 0;
    // How many of `bytes` went out; std::nullopt when none could go yet.
    [[nodiscard]] virtual Result<std::optional<std::size_t>> send_some(std::string_view bytes) = 0;
    // How many bytes arrived in `buffer`, zero once the server has closed the connection;
    // std::nullopt when none are there yet.
    [[nodiscard]] virtual Result<std::optional<std::size_t>> receive_some(std::span<char> buffer) = 0;
    // What to wait on after a step that could not go on.
    [[nodiscard]] virtual IoWait waiting_for() const noexcept = 0;
};

// The OS's errors for a host or path that may not go into a request, for an attempt out of time,
// for one abandoned by its caller, and for an answer that is not HTTP (`what` says how).
[[nodiscard]] Error invalid_target();
[[nodiscard]] Error timed_out();
[[nodiscard]] Error cancelled();
[[nodiscard]] Error malformed_answer(const char* what);

}  // namespace platform::http
