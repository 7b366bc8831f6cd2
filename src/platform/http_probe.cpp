// StatusRequest: the health request as a state machine that never waits, and http_get_status(),
// which drives one on the calling thread with one absolute deadline.
//
// Why not an HTTP library's client: cpp-httplib (0.11) blocks, and its timeouts apply to each
// connect, read and write on its own. A server that trickles its answer, one byte just inside
// every read timeout, keeps such a request going for ever. The request needs nothing of HTTP
// beyond a request line and the status line of the answer, so the event loop can drive it itself.

#include "platform/http_probe.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "platform/http_connection.hpp"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// Status line and headers of a health answer fit easily; anything longer is not one.
constexpr std::size_t kMaxHead = 16 * 1024;
constexpr std::string_view kHeadEnd = "\r\n\r\n";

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

// The outcome of a request once `head` holds what has arrived so far; std::nullopt while the
// header block has not ended and may still fit.
std::optional<Result<int>> read_head(std::string_view head) {
    const std::size_t end = head.find(kHeadEnd);
    if (end == std::string_view::npos) {
        if (head.size() < kMaxHead) return std::nullopt;
        return Result<int>(http::malformed_answer("HTTP response head too long"));
    }
    if (end + kHeadEnd.size() > kMaxHead) return Result<int>(http::malformed_answer("HTTP response head too long"));
    if (const auto status = parse_status_line(head.substr(0, end + 2))) return Result<int>(*status);
    return Result<int>(http::malformed_answer("not an HTTP/1.x status line"));
}

// Waits until `wait` is ready, up to `deadline`, in slices with `while_waiting` run between them
// when there is one.
Result<void> wait_until(const IoWait& wait, Clock::time_point deadline, const WhileWaiting& while_waiting) {
    for (;;) {
        const auto left = std::max(std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()),
                                   std::chrono::milliseconds(0));
        Result<bool> ready = wait_ready(wait, while_waiting ? std::min(left, kProbeWaitSlice) : left);
        if (!ready) return ready.error();
        if (ready.value()) return {};
        if (Clock::now() >= deadline) return http::timed_out();
        if (while_waiting && !while_waiting()) return http::cancelled();
    }
}

}  // namespace

StatusRequest::StatusRequest(std::unique_ptr<http::Connection> connection, std::string request)
    : connection_(std::move(connection)), request_(std::move(request)) {}

StatusRequest::StatusRequest(StatusRequest&&) noexcept = default;
StatusRequest& StatusRequest::operator=(StatusRequest&&) noexcept = default;
StatusRequest::~StatusRequest() = default;

Result<StatusRequest> StatusRequest::start(const std::string& host, std::uint16_t port, const std::string& path) {
    if (!valid_target(host, path)) return http::invalid_target();
    Result<std::unique_ptr<http::Connection>> connection = http::Connection::open(host, port);
    if (!connection) return std::move(connection).error();
    return StatusRequest(std::move(connection).value(), get_request(host, port, path));
}

IoWait StatusRequest::waiting_for() const noexcept { return connection_ ? connection_->waiting_for() : IoWait{}; }

std::optional<Result<int>> StatusRequest::advance() {
    if (!outcome_) outcome_ = step();
    return outcome_;
}

std::optional<Result<int>> StatusRequest::step() {
    const Result<bool> connected = connection_->update();
    if (!connected) return Result<int>(connected.error());
    if (!connected.value()) return std::nullopt;

    while (sent_ < request_.size()) {
        const Result<std::optional<std::size_t>> sent = connection_->send_some(std::string_view(request_).substr(sent_));
        if (!sent) return Result<int>(sent.error());
        if (!sent.value()) return std::nullopt;
        sent_ += *sent.value();
    }

    char buffer[2048];
    for (;;) {
        const Result<std::optional<std::size_t>> got = connection_->receive_some(buffer);
        if (!got) return Result<int>(got.error());
        if (!got.value()) return std::nullopt;
        if (*got.value() == 0) {
            return Result<int>(http::malformed_answer("connection closed before a complete HTTP response head"));
        }
        head_.append(buffer, *got.value());
        if (auto outcome = read_head(head_)) return outcome;
    }
}

Result<int> http_get_status(const std::string& host, std::uint16_t port, const std::string& path,
                            std::chrono::milliseconds budget, const WhileWaiting& while_waiting) {
    const Clock::time_point deadline = Clock::now() + budget;
    Result<StatusRequest> started = StatusRequest::start(host, port, path);
    if (!started) return std::move(started).error();
    StatusRequest& request = started.value();
    for (;;) {
        if (auto outcome = request.advance()) return std::move(*outcome);
        // Readiness that leads nowhere must not outlast the budget either.
        if (Clock::now() >= deadline) return http::timed_out();
        if (Result<void> waited = wait_until(request.waiting_for(), deadline, while_waiting); !waited) {
            return waited.error();
        }
    }
}

}  // namespace platform
