// The health probe's connection on POSIX: a non-blocking socket polled against the attempt's
// deadline.
//
// Name resolution (getaddrinfo) is not bounded by the deadline; numeric addresses such as the
// probe's 127.0.0.1 never reach the resolver.

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/http_connection.hpp"
#include "platform/unique_fd.hpp"

namespace platform::http {
namespace {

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

// The connected socket of one attempt; each call waits at most until the attempt's deadline.
class SocketConnection final : public Connection {
public:
    SocketConnection(UniqueFd socket, Clock::time_point deadline) : socket_(std::move(socket)), deadline_(deadline) {}

    Result<void> send_all(std::string_view bytes) override {
        while (!bytes.empty()) {
            if (const int waited = wait_for(socket_.get(), POLLOUT, deadline_); waited != 0) {
                return error_from_errno(waited);
            }
            const ssize_t sent = ::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                return last_error();
            }
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return {};
    }

    Result<std::size_t> receive_some(std::span<char> buffer) override {
        for (;;) {
            if (const int waited = wait_for(socket_.get(), POLLIN, deadline_); waited != 0) {
                return error_from_errno(waited);
            }
            const ssize_t got = ::recv(socket_.get(), buffer.data(), buffer.size(), 0);
            if (got >= 0) return static_cast<std::size_t>(got);
            if (errno != EINTR && errno != EAGAIN) return last_error();
        }
    }

private:
    UniqueFd socket_;
    Clock::time_point deadline_;
};

}  // namespace

Result<std::unique_ptr<Connection>> connect(const std::string& host, std::uint16_t port, Clock::time_point deadline) {
    Result<UniqueFd> socket = connect_before(host, port, deadline);
    if (!socket) return socket.error();
    return std::unique_ptr<Connection>(std::make_unique<SocketConnection>(std::move(socket).value(), deadline));
}

Error invalid_target() { return error_from_errno(EINVAL); }

Error malformed_answer(const char* what) { return Error{EPROTO, what}; }

}  // namespace platform::http
