// http_get_status(): the health probe, as a small blocking client with one absolute deadline.
//
// Why not an HTTP library's client: cpp-httplib's timeouts (0.11) apply to each connect, read and
// write on its own. A server that trickles its answer, one byte just inside every read timeout,
// keeps the request going for ever, and the probe runs on the UI thread. Here every wait is
// measured against the same deadline, so `budget` bounds the whole attempt. The request needs
// nothing of HTTP beyond a request line and the status line of the answer.

#include "platform/http_probe.hpp"

#include <algorithm>
#include <optional>

#include "platform/http_connection.hpp"

namespace platform {

namespace {

// Status line and headers of a health answer fit easily; anything longer is not one.
constexpr std::size_t kMaxHead = 16 * 1024;

bool is_token_text(std::string_view text) noexcept {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
    }
    return !text.empty();
}

// Whether `host` and `path` may go into the request as they are: visible characters only (a
// blank, CR or LF would let a value change the request itself), and an absolute path.
bool valid_target(std::string_view host, std::string_view path) noexcept {
    return is_token_text(host) && is_token_text(path) && path.front() == '/';
}

// "GET <path> HTTP/1.1" with Host (required by HTTP/1.1) and "Connection: close" (each attempt is
// a connection of its own); no other header and no body.
std::string get_request(const std::string& host, std::uint16_t port, const std::string& path) {
    // An IPv6 literal needs brackets in the Host header, or its colons read as the port's.
    const bool ipv6_literal = host.find(':') != std::string::npos;
    const std::string authority = (ipv6_literal ? "[" + host + "]" : host) + ":" + std::to_string(port);
    return "GET " + path + " HTTP/1.1\r\nHost: " + authority + "\r\nConnection: close\r\n\r\n";
}

// "HTTP/1.1 200 OK": the version, one blank, three digits, then a blank or the line's end.
std::optional<int> parse_status_line(std::string_view head) noexcept {
    const std::string_view line = head.substr(0, head.find("\r\n"));
    constexpr std::string_view kVersion = "HTTP/1.";
    if (line.size() < 12 || line.substr(0, kVersion.size()) != kVersion || line[8] != ' ' ||
        (line.size() > 12 && line[12] != ' '))
        return std::nullopt;
    int status = 0;
    for (std::size_t i = 9; i < 12; ++i) {
        if (line[i] < '0' || line[i] > '9') return std::nullopt;
        status = status * 10 + (line[i] - '0');
    }
    if (status < 100) return std::nullopt;
    return status;
}

// Reads up to the end of the header block (never the body) and returns the status code in it.
Result<int> read_status(http::Connection& connection) {
    std::string head;
    char buffer[2048];
    for (;;) {
        Result<std::size_t> got = connection.receive_some(buffer);
        if (!got) return got.error();
        if (got.value() == 0) return http::malformed_answer("connection closed before a complete HTTP response head");
        head.append(buffer, got.value());
        if (const std::size_t end = head.find("\r\n\r\n"); end != std::string::npos) {
            if (const auto status = parse_status_line(head.substr(0, end + 2))) return *status;
            return http::malformed_answer("not an HTTP/1.x status line");
        }
        if (head.size() > kMaxHead) return http::malformed_answer("HTTP response head too long");
    }
}

}  // namespace

Result<void> http::Attempt::wait(const std::function<Result<bool>(std::chrono::milliseconds)>& wait_once) const {
    for (;;) {
        const auto left = std::max(std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()),
                                   std::chrono::milliseconds(0));
        Result<bool> ready = wait_once(while_waiting ? std::min(left, kProbeWaitSlice) : left);
        if (!ready) return ready.error();
        if (ready.value()) return {};
        if (Clock::now() >= deadline) return timed_out();
        if (while_waiting && !while_waiting()) return cancelled();
    }
}

Result<int> http_get_status(const std::string& host, std::uint16_t port, const std::string& path,
                            std::chrono::milliseconds budget, const WhileWaiting& while_waiting) {
    const http::Attempt attempt{http::Clock::now() + budget, while_waiting};
    if (!valid_target(host, path)) return http::invalid_target();
    Result<std::unique_ptr<http::Connection>> connection = http::connect(host, port, attempt);
    if (!connection) return connection.error();
    if (Result<void> sent = connection.value()->send_all(get_request(host, port, path)); !sent) return sent.error();
    return read_status(*connection.value());
}

}  // namespace platform
