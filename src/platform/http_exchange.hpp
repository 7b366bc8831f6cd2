#pragma once
// The HTTP side of the health probe, the same on every platform: what is sent and how the
// answer's head is read. The OS files only connect and move the bytes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace platform::http {

// Whether `host` and `path` may go into the request as they are: visible characters only (a
// blank, CR or LF would let a value change the request itself), and an absolute path.
[[nodiscard]] bool valid_target(std::string_view host, std::string_view path) noexcept;

// One connected attempt, as the OS moves its bytes: every call waits at most until the attempt's
// deadline and reports the system's error (or its time-out) when it cannot go on.
class Connection {
public:
    virtual Result<void> send_all(std::string_view bytes) = 0;
    // How many bytes arrived in `buffer`; none once the server has closed the connection.
    virtual Result<std::size_t> receive_some(std::span<char> buffer) = 0;

protected:
    ~Connection() = default;
};

// Sends "GET <path> HTTP/1.1" with Host (required by HTTP/1.1) and "Connection: close" (each
// attempt is a connection of its own), no other header and no body, and reads the head of the
// answer (never its body): the status code, or why there is none. An answer that is not HTTP is
// reported with `malformed_code`, the OS's code for bad data.
[[nodiscard]] Result<int> exchange(Connection& connection, const std::string& host, std::uint16_t port,
                                   const std::string& path, int malformed_code);

}  // namespace platform::http
