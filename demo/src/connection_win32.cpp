/*
 * Implements the listening and connection interfaces on Winsock. listen_on starts the library,
 * prepares a bound and listening socket, reports the port it got, and then moves the socket into a
 * WinsockListener. From there accept wraps each incoming socket in a WinsockConnection, which sets
 * its receive timeout on construction. Each object owns its socket through a UniqueSocket member,
 * and a failed setup step comes back as a Problem naming that step.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "connection.hpp"
#include "platform/win32/unique_socket.hpp"

namespace demo {
namespace {

using platform::UniqueSocket;

// A DWORD of milliseconds is the form SO_RCVTIMEO takes on Windows, so one recv waits at most 30
// seconds for data.
constexpr DWORD read_timeout_ms = 30000;

// Call it straight after the failed step: another Winsock call in between could replace the
// thread's last error code.
Problem socket_problem(const char* step) {
    return Problem{std::string("无法绑定 ") + listen_host + ": " + step + " 失败 (WSA " +
                   std::to_string(::WSAGetLastError()) + ")"};
}

class WinsockConnection final : public Connection {
public:
    explicit WinsockConnection(UniqueSocket socket) : socket_(std::move(socket)) {
        ::setsockopt(socket_.get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&read_timeout_ms),
                     sizeof read_timeout_ms);
    }

    std::size_t receive_some(std::span<char> buffer) override {
        const int got = ::recv(socket_.get(), buffer.data(), static_cast<int>(buffer.size()), 0);
        // A closed peer (0) and an error or timeout (-1) both become 0, so callers need just one
        // test for "nothing more comes".
        return got > 0 ? static_cast<std::size_t>(got) : 0;
    }

    void send_all(std::string_view bytes) override {
        while (!bytes.empty()) {
            // send may take fewer bytes than offered: if 4000 of 10000 go out, the next round
            // starts at byte 4000.
            const int sent = ::send(socket_.get(), bytes.data(), static_cast<int>(bytes.size()), 0);
            if (sent <= 0) return;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
    }

    // Closes the sending half alone: the peer sees the end of the data after the last byte, while
    // the socket itself stays owned by this object.
    void end_sending() override { ::shutdown(socket_.get(), SD_SEND); }

    [[nodiscard]] std::string peer_address() const override {
        sockaddr_in peer{};
        int length = sizeof peer;
        // Stays "?" when the peer's address cannot be read, so a log line still has something to
        // show.
        char text[INET_ADDRSTRLEN] = "?";
        if (::getpeername(socket_.get(), reinterpret_cast<sockaddr*>(&peer), &length) == 0) {
            ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        }
        return text;
    }

private:
    UniqueSocket socket_;
};

class WinsockListener final : public Listener {
public:
    explicit WinsockListener(UniqueSocket socket) : socket_(std::move(socket)) {}

    Outcome<std::unique_ptr<Connection>> accept() override {
        UniqueSocket connection(::accept(socket_.get(), nullptr, nullptr));
        if (!connection) return Problem{"accept 失败 (WSA " + std::to_string(::WSAGetLastError()) + ")"};
        return std::unique_ptr<Connection>(std::make_unique<WinsockConnection>(std::move(connection)));
    }

private:
    UniqueSocket socket_;
};

}  // namespace

Outcome<std::unique_ptr<Listener>> listen_on(std::uint16_t port, const OnListening& on_listening) {
    WSADATA data{};
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return socket_problem("WSAStartup");
    UniqueSocket listener(::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
    if (!listener) return socket_problem("socket");
    // Windows lets a second listener share a port unless told otherwise; a port in use must fail
    // here as it does on Linux.
    const BOOL exclusive = TRUE;
    ::setsockopt(listener.get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                 sizeof exclusive);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::inet_pton(AF_INET, listen_host, &address.sin_addr) != 1) return socket_problem("inet_pton");
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return socket_problem("bind");
    }
    if (::listen(listener.get(), SOMAXCONN) != 0) return socket_problem("listen");
    // For port 0 the system chooses the port at bind, so the address is read back to learn the
    // real one. The callback runs after listen, when clients can already connect.
    int length = sizeof address;
    if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return socket_problem("getsockname");
    }
    on_listening(ntohs(address.sin_port));
    return std::unique_ptr<Listener>(std::make_unique<WinsockListener>(std::move(listener)));
}

}  // namespace demo
