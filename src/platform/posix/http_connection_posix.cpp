// The health request's connection on POSIX: a non-blocking socket; every step does what the
// socket allows now and says whether to wait for it to be writable (connecting, sending) or
// readable.
//
// Name resolution (getaddrinfo) happens when the connection opens and may wait on the resolver;
// numeric addresses such as the probe's 127.0.0.1 never reach it.

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/http_connection.hpp"
#include "platform/unique_fd.hpp"

namespace platform::http {
namespace {

struct AddrInfoDeleter {
    void operator()(addrinfo* list) const noexcept { ::freeaddrinfo(list); }
};
using AddressList = std::unique_ptr<addrinfo, AddrInfoDeleter>;

class SocketConnection final : public Connection {
public:
    explicit SocketConnection(AddressList addresses)
        : addresses_(std::move(addresses)), next_(addresses_.get()) {}

    // Starts connecting to the next address that does not fail at once.
    Result<void> connect_next() {
        socket_.reset();
        // "localhost" may resolve to ::1 and 127.0.0.1 while the server listens on one of them.
        for (; next_ != nullptr; next_ = next_->ai_next) {
            // Non-blocking: no step may wait. Close-on-exec: see unique_fd.hpp.
            UniqueFd socket(::socket(next_->ai_family, next_->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                                     next_->ai_protocol));
            if (!socket) {
                last_ = last_error();
                continue;
            }
            const int made = ::connect(socket.get(), next_->ai_addr, next_->ai_addrlen);
            if (made != 0 && errno != EINPROGRESS) {
                last_ = last_error();
                continue;
            }
            connected_ = made == 0;
            want_write_ = true;
            socket_ = std::move(socket);
            next_ = next_->ai_next;
            return {};
        }
        return last_;
    }

    Result<bool> update() override {
        if (connected_) return true;
        // A connect in progress shows as writable once it has ended, either way; SO_ERROR says how.
        struct pollfd watched {};
        watched.fd = socket_.get();
        watched.events = POLLOUT;
        const int ready = ::poll(&watched, 1, 0);
        if (ready < 0 && errno != EINTR) return last_error();
        if (ready <= 0) return false;
        int failure = 0;
        socklen_t length = sizeof failure;
        if (::getsockopt(socket_.get(), SOL_SOCKET, SO_ERROR, &failure, &length) != 0) failure = errno;
        if (failure == 0) {
            connected_ = true;
            return true;
        }
        last_ = error_from_errno(failure);
        if (Result<void> next = connect_next(); !next) return next.error();
        return connected_;
    }

    Result<std::optional<std::size_t>> send_some(std::string_view bytes) override {
        for (;;) {
            // MSG_NOSIGNAL: a server gone away is an error here, not a SIGPIPE for the program.
            const ssize_t sent = ::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent >= 0) return std::optional<std::size_t>(static_cast<std::size_t>(sent));
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                want_write_ = true;
                return std::optional<std::size_t>();
            }
            if (errno != EINTR) return last_error();
        }
    }

    Result<std::optional<std::size_t>> receive_some(std::span<char> buffer) override {
        for (;;) {
            const ssize_t got = ::recv(socket_.get(), buffer.data(), buffer.size(), 0);
            if (got >= 0) return std::optional<std::size_t>(static_cast<std::size_t>(got));
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                want_write_ = false;
                return std::optional<std::size_t>();
            }
            if (errno != EINTR) return last_error();
        }
    }

    IoWait waiting_for() const noexcept override { return IoWait{socket_.get(), want_write_}; }

private:
    AddressList addresses_;
    const addrinfo* next_;
    UniqueFd socket_;
    bool connected_ = false;
    // Until a receive would block, the socket is waited on for writing: connecting or sending.
    bool want_write_ = true;
    Error last_ = error_from_errno(EHOSTUNREACH);
};

}  // namespace

Result<std::unique_ptr<Connection>> Connection::open(const std::string& host, std::uint16_t port) {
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
    auto connection = std::make_unique<SocketConnection>(AddressList(raw));
    if (Result<void> started = connection->connect_next(); !started) return started.error();
    return std::unique_ptr<Connection>(std::move(connection));
}

Error invalid_target() { return error_from_errno(EINVAL); }

Error timed_out() { return error_from_errno(ETIMEDOUT); }

Error cancelled() { return error_from_errno(ECANCELED); }

Error malformed_answer(const char* what) { return Error{EPROTO, what}; }

}  // namespace platform::http
