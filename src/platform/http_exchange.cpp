#include "platform/http_exchange.hpp"

#include <optional>

namespace platform::http {

namespace {

// Status line and headers of a health answer fit easily; anything longer is not one.
constexpr std::size_t kMaxHead = 16 * 1024;

bool is_token_text(std::string_view text) noexcept {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
    }
    return !text.empty();
}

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

}  // namespace

bool valid_target(std::string_view host, std::string_view path) noexcept {
    return is_token_text(host) && is_token_text(path) && path.front() == '/';
}

Result<int> exchange(Connection& connection, const std::string& host, std::uint16_t port,
                     const std::string& path, int malformed_code) {
    if (Result<void> sent = connection.send_all(get_request(host, port, path)); !sent) return sent.error();
    std::string head;
    char buffer[2048];
    for (;;) {
        Result<std::size_t> got = connection.receive_some(buffer);
        if (!got) return got.error();
        if (got.value() == 0) {
            return Error{malformed_code, "connection closed before a complete HTTP response head"};
        }
        head.append(buffer, got.value());
        if (const std::size_t end = head.find("\r\n\r\n"); end != std::string::npos) {
            if (const auto status = parse_status_line(head.substr(0, end + 2))) return *status;
            return Error{malformed_code, "not an HTTP/1.x status line"};
        }
        if (head.size() > kMaxHead) return Error{malformed_code, "HTTP response head too long"};
    }
}

}  // namespace platform::http
