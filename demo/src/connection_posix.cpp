#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "connection.hpp"
#include "platform/unique_fd.hpp"

namespace demo {
namespace {

using platform::UniqueFd;

constexpr timeval read_timeout{30, 0};

Problem socket_problem(const char* step) {
    return Problem{std::string("无法绑定 ") + listen_host + ": " + step + " 失败: " + std::strerror(errno)};
}

class PosixConnection final : public Connection {
public:
    explicit PosixConnection(UniqueFd socket) : socket_(std::move(socket)) {
        ::setsockopt(socket_.get(), SOL_SOCKET, SO_RCVTIMEO, &read_timeout, sizeof read_timeout);
    }

    std::size_t receive_some(std::span<char> buffer) override {
        while (true) {
            const ssize_t got = ::recv(socket_.get(), buffer.data(), buffer.size(), 0);
            if (got >= 0) return static_cast<std::size_t>(got);
            if (errno != EINTR) return 0;
        }
    }

    void send_all(std::string_view bytes) override {
        while (!bytes.empty()) {
            // A peer that went away must not end the whole back-end with SIGPIPE.
            const ssize_t sent = ::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR) continue;
            if (sent <= 0) return;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
    }

    void end_sending() override { ::shutdown(socket_.get(), SHUT_WR); }

    [[nodiscard]] std::string peer_address() const override {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        char text[INET_ADDRSTRLEN] = "?";
        if (::getpeername(socket_.get(), reinterpret_cast<sockaddr*>(&peer), &length) == 0) {
            ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        }
        return text;
    }

private:
    UniqueFd socket_;
};

class PosixListener final : public Listener {
public:
    explicit PosixListener(UniqueFd socket) : socket_(std::move(socket)) {}

    Outcome<std::unique_ptr<Connection>> accept() override {
        while (true) {
            UniqueFd connection(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (connection) return std::unique_ptr<Connection>(std::make_unique<PosixConnection>(std::move(connection)));
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EMFILE || errno == ENFILE) {
                // Out of descriptors: the kernel keeps completing handshakes into the backlog, so
                // the port still looks alive; try again once the limit may have eased.
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                continue;
            }
            return Problem{std::string("accept 失败: ") + std::strerror(errno)};
        }
    }

private:
    UniqueFd socket_;
};

}  // namespace

Outcome<std::unique_ptr<Listener>> listen_on(std::uint16_t port, const OnListening& on_listening) {
    // Close on exec: no program started from here may keep the port open after we end.
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener) return socket_problem("socket");
    // SO_REUSEADDR alone, as servers usually bind: a restart binds while the last run's
    // connections linger in TIME_WAIT, and a port another program listens on stays refused.
    const int on = 1;
    if (::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return socket_problem("setsockopt");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::inet_pton(AF_INET, listen_host, &address.sin_addr) != 1) return socket_problem("inet_pton");
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return socket_problem("bind");
    }
    if (::listen(listener.get(), SOMAXCONN) != 0) return socket_problem("listen");
    socklen_t length = sizeof address;
    if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return socket_problem("getsockname");
    }
    on_listening(ntohs(address.sin_port));
    return std::unique_ptr<Listener>(std::make_unique<PosixListener>(std::move(listener)));
}

}  // namespace demo
