#pragma once
// The HTTP side of the health probe, the same on every platform: what is sent and how the
// answer's head is read. The OS files only move the bytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::http {

// Whether `host` and `path` may go into the request as they are: visible characters only (a
// blank, CR or LF would let a value change the request itself), and an absolute path.
[[nodiscard]] bool valid_target(std::string_view host, std::string_view path) noexcept;

// "GET <path> HTTP/1.1" with Host (required by HTTP/1.1) and "Connection: close" (each attempt
// is a connection of its own); no other header and no body.
[[nodiscard]] std::string get_request(const std::string& host, std::uint16_t port, const std::string& path);

enum class HeadProgress { more, complete, too_long };

// Adds received bytes to `head`. Once the header block is complete, `head` is cut to it (the
// body is never looked at).
[[nodiscard]] HeadProgress add_to_head(std::string& head, std::string_view received);

// The status code of "HTTP/1.x NNN ...", or nothing when the head does not start with one.
[[nodiscard]] std::optional<int> parse_status_line(std::string_view head) noexcept;

}  // namespace platform::http
