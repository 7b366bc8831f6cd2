// The health probe's connection on POSIX: a non-blocking socket polled within the attempt.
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

// Waits for `events` on `fd` within the attempt.
Result<void> wait_for(int fd, short events, const Attempt& attempt) {
    return attempt.wait([&](std::chrono::milliseconds timeout) -> Result<bool> {
        struct pollfd watched {};
        watched.fd = fd;
        watched.events = events;
        const int ready = ::poll(&watched, 1, static_cast<int>(timeout.count()));
        if (ready < 0 && errno != EINTR) return last_error();
        return ready > 0;
    });
}

struct AddrInfoDeleter {
    void operator()(addrinfo* list) const noexcept { ::freeaddrinfo(list); }
};

Result<UniqueFd> connect_before(const std::string& host, std::uint16_t port, const Attempt& attempt) {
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
        if (Result<void> waited = wait_for(socket.get(), POLLOUT, attempt); !waited) {
            return waited.error();  // out of time or abandoned: no point trying the next address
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

// The connected socket of one attempt; each call waits within the attempt.
class SocketConnection final : public Connection {
public:
    SocketConnection(UniqueFd socket, Attempt attempt) : socket_(std::move(socket)), attempt_(std::move(attempt)) {}

    Result<void> send_all(std::string_view bytes) override {
        while (!bytes.empty()) {
            if (Result<void> waited = wait_for(socket_.get(), POLLOUT, attempt_); !waited) return waited.error();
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
            if (Result<void> waited = wait_for(socket_.get(), POLLIN, attempt_); !waited) return waited.error();
            const ssize_t got = ::recv(socket_.get(), buffer.data(), buffer.size(), 0);
            if (got >= 0) return static_cast<std::size_t>(got);
            if (errno != EINTR && errno != EAGAIN) return last_error();
        }
    }

private:
    UniqueFd socket_;
    Attempt attempt_;
};

}  // namespace

Result<std::unique_ptr<Connection>> connect(const std::string& host, std::uint16_t port, const Attempt& attempt) {
    Result<UniqueFd> socket = connect_before(host, port, attempt);
    if (!socket) return socket.error();
    return std::unique_ptr<Connection>(std::make_unique<SocketConnection>(std::move(socket).value(), attempt));
}

Error invalid_target() { return error_from_errno(EINVAL); }

Error timed_out() { return error_from_errno(ETIMEDOUT); }

Error cancelled() { return error_from_errno(ECANCELED); }

Error malformed_answer(const char* what) { return Error{EPROTO, what}; }

}  // namespace platform::http
