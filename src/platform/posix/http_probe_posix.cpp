// http_get_status(): the health probe, as a small blocking client with one absolute deadline.
//
// Why not cpp-httplib's client: its timeouts (0.11) apply to each connect, read and write on
// its own. A server that trickles its answer, one byte just inside every read timeout, keeps
// the request going for ever, and the probe runs on the UI thread. Here every wait is measured
// against the same deadline, so `budget` bounds the whole attempt. The request needs nothing of
// HTTP beyond a request line and the status line of the answer.
//
// Name resolution (getaddrinfo) is not bounded by the budget; numeric addresses such as the
// probe's 127.0.0.1 never reach the resolver.

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "platform/http_probe.hpp"
#include "platform/http_exchange.hpp"
#include "platform/unique_fd.hpp"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// Status line and headers of a health answer fit easily; anything longer is not one.

Error protocol_error(const char* what) { return Error{EPROTO, what}; }

int ms_until(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for `events` on `fd` until the deadline: 0 when ready, else the errno to report.
int wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        struct pollfd watched {};
        watched.fd = fd;
        watched.events = events;
        const int ready = ::poll(&watched, 1, ms_until(deadline));
        if (ready > 0) return 0;
        if (ready == 0) return ETIMEDOUT;
        if (errno != EINTR) return errno;
    }
}

struct AddrInfoDeleter {
    void operator()(addrinfo* list) const noexcept { ::freeaddrinfo(list); }
};

Result<UniqueFd> connect_before(const std::string& host, std::uint16_t port,
                                Clock::time_point deadline) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* raw = nullptr;
    const int resolved = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &raw);
    if (resolved != 0) {
        if (resolved == EAI_SYSTEM) return last_error();
        // The resolver's own codes (negative) with its own text.
        return Error{resolved, ::gai_strerror(resolved)};
    }
    const std::unique_ptr<addrinfo, AddrInfoDeleter> list(raw);

    Error last = error_from_errno(EHOSTUNREACH);
    // "localhost" may resolve to ::1 and 127.0.0.1 while the server listens on one of them.
    for (const addrinfo* address = list.get(); address != nullptr; address = address->ai_next) {
        UniqueFd socket(::socket(address->ai_family,
                                 address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                                 address->ai_protocol));
        if (!socket) {
            last = last_error();
            continue;
        }
        if (::connect(socket.get(), address->ai_addr, address->ai_addrlen) == 0) return socket;
        if (errno != EINPROGRESS) {
            last = last_error();
            continue;
        }
        if (const int waited = wait_for(socket.get(), POLLOUT, deadline); waited != 0) {
            return error_from_errno(waited);  // out of time: no point trying the next address
        }
        int failure = 0;
        socklen_t length = sizeof failure;
        if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &failure, &length) != 0) {
            failure = errno;
        }
        if (failure == 0) return socket;
        last = error_from_errno(failure);
    }
    return last;
}

Result<void> send_before(int fd, std::string_view request, Clock::time_point deadline) {
    while (!request.empty()) {
        if (const int waited = wait_for(fd, POLLOUT, deadline); waited != 0) {
            return error_from_errno(waited);
        }
        const ssize_t sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return last_error();
        }
        request.remove_prefix(static_cast<std::size_t>(sent));
    }
    return {};
}

// Reads until the end of the header block (the body is never read).
Result<std::string> receive_head_before(int fd, Clock::time_point deadline) {
    std::string head;
    char buffer[2048];
    for (;;) {
        if (const int waited = wait_for(fd, POLLIN, deadline); waited != 0) {
            return error_from_errno(waited);
        }
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return last_error();
        }
        if (got == 0) {
            return protocol_error("connection closed before a complete HTTP response head");
        }
        switch (http::add_to_head(head, std::string_view(buffer, static_cast<std::size_t>(got)))) {
            case http::HeadProgress::complete: return head;
            case http::HeadProgress::too_long: return protocol_error("HTTP response head too long");
            case http::HeadProgress::more: break;
        }
    }
}

}  // namespace

Result<int> http_get_status(const std::string& host, std::uint16_t port, const std::string& path,
                            std::chrono::milliseconds budget) {
    const Clock::time_point deadline = Clock::now() + budget;
    if (!http::valid_target(host, path)) {
        return error_from_errno(EINVAL);
    }
    Result<UniqueFd> connection = connect_before(host, port, deadline);
    if (!connection) return connection.error();
    const int fd = connection.value().get();

    const std::string request = http::get_request(host, port, path);
    if (Result<void> sent = send_before(fd, request, deadline); !sent) return sent.error();

    Result<std::string> head = receive_head_before(fd, deadline);
    if (!head) return head.error();
    if (const auto status = http::parse_status_line(head.value())) return *status;
    return protocol_error("not an HTTP/1.x status line");
}

}  // namespace platform
