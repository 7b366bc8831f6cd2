// The health probe's connection on Windows: a non-blocking Winsock socket waited on with select()
// within the attempt.
//
// Name resolution is not bounded by the deadline; numeric addresses such as the probe's 127.0.0.1
// never reach the resolver.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "platform/http_connection.hpp"
#include "platform/win32/unique_socket.hpp"
#include "platform/win32/error.hpp"

namespace platform::http {
namespace {

Error socket_error() { return win32::windows_error(static_cast<DWORD>(::WSAGetLastError())); }

// Winsock must be started once per process before any socket call; it stays up for good.
Result<void> start_winsock() {
    static std::once_flag once;
    static int started = -1;
    std::call_once(once, [] {
        WSADATA data{};
        started = ::WSAStartup(MAKEWORD(2, 2), &data);
    });
    if (started != 0) return win32::windows_error(static_cast<DWORD>(started));
    return {};
}

timeval as_timeval(std::chrono::milliseconds timeout) {
    timeval tv{};
    tv.tv_sec = static_cast<long>(timeout.count() / 1000);
    tv.tv_usec = static_cast<long>((timeout.count() % 1000) * 1000);
    return tv;
}

enum class Wait { read, write };

// Waits within the attempt until `socket` is ready (or, writing, has failed to connect).
Result<void> wait_for(SOCKET socket, Wait what, const Attempt& attempt) {
    return attempt.wait([&](std::chrono::milliseconds timeout) -> Result<bool> {
        fd_set ready;
        fd_set failed;
        FD_ZERO(&ready);
        FD_ZERO(&failed);
        FD_SET(socket, &ready);
        FD_SET(socket, &failed);  // a refused non-blocking connect is reported here, not as writable
        timeval tv = as_timeval(timeout);
        const int count =
            ::select(0, what == Wait::read ? &ready : nullptr, what == Wait::write ? &ready : nullptr, &failed, &tv);
        if (count == SOCKET_ERROR) return socket_error();
        if (count == 0) return false;
        if (FD_ISSET(socket, &failed)) {
            int failure = 0;
            int length = sizeof failure;
            ::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&failure), &length);
            return win32::windows_error(static_cast<DWORD>(failure != 0 ? failure : WSAECONNREFUSED));
        }
        return true;
    });
}

struct AddrInfoDeleter {
    void operator()(addrinfo* list) const noexcept { ::freeaddrinfo(list); }
};

Result<UniqueSocket> connect_before(const std::string& host, std::uint16_t port, const Attempt& attempt) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* raw = nullptr;
    if (const int resolved = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &raw); resolved != 0) {
        return win32::windows_error(static_cast<DWORD>(resolved));
    }
    const std::unique_ptr<addrinfo, AddrInfoDeleter> list(raw);

    Error last = win32::windows_error(WSAEHOSTUNREACH);
    // "localhost" may resolve to ::1 and 127.0.0.1 while the server listens on one of them.
    for (const addrinfo* address = list.get(); address != nullptr; address = address->ai_next) {
        // WSA_FLAG_NO_HANDLE_INHERIT: no program started meanwhile may keep the connection.
        UniqueSocket socket(::WSASocketW(address->ai_family, address->ai_socktype, address->ai_protocol, nullptr, 0,
                                         WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
        if (!socket) {
            last = socket_error();
            continue;
        }
        u_long non_blocking = 1;
        if (::ioctlsocket(socket.get(), FIONBIO, &non_blocking) != 0) return socket_error();
        if (::connect(socket.get(), address->ai_addr, static_cast<int>(address->ai_addrlen)) == 0) return socket;
        if (::WSAGetLastError() != WSAEWOULDBLOCK) {
            last = socket_error();
            continue;
        }
        Result<void> connected = wait_for(socket.get(), Wait::write, attempt);
        if (connected) return socket;
        // Out of time or abandoned: no point trying the next address.
        if (connected.error().code == WSAETIMEDOUT || connected.error().code == ERROR_CANCELLED)
            return connected.error();
        last = connected.error();
    }
    return last;
}

// The connected socket of one attempt; each call waits within the attempt.
class SocketConnection final : public Connection {
public:
    SocketConnection(UniqueSocket socket, Attempt attempt) : socket_(std::move(socket)), attempt_(std::move(attempt)) {}

    Result<void> send_all(std::string_view bytes) override {
        while (!bytes.empty()) {
            if (Result<void> ready = wait_for(socket_.get(), Wait::write, attempt_); !ready) return ready.error();
            const int sent = ::send(socket_.get(), bytes.data(), static_cast<int>(bytes.size()), 0);
            if (sent == SOCKET_ERROR) {
                if (::WSAGetLastError() == WSAEWOULDBLOCK) continue;
                return socket_error();
            }
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return {};
    }

    Result<std::size_t> receive_some(std::span<char> buffer) override {
        for (;;) {
            if (Result<void> ready = wait_for(socket_.get(), Wait::read, attempt_); !ready) return ready.error();
            const int got = ::recv(socket_.get(), buffer.data(), static_cast<int>(buffer.size()), 0);
            if (got != SOCKET_ERROR) return static_cast<std::size_t>(got);
            if (::WSAGetLastError() != WSAEWOULDBLOCK) return socket_error();
        }
    }

private:
    UniqueSocket socket_;
    Attempt attempt_;
};

}  // namespace

Result<std::unique_ptr<Connection>> connect(const std::string& host, std::uint16_t port, const Attempt& attempt) {
    if (Result<void> started = start_winsock(); !started) return started.error();
    Result<UniqueSocket> socket = connect_before(host, port, attempt);
    if (!socket) return socket.error();
    return std::unique_ptr<Connection>(std::make_unique<SocketConnection>(std::move(socket).value(), attempt));
}

Error invalid_target() { return win32::windows_error(ERROR_INVALID_PARAMETER); }

Error timed_out() { return win32::windows_error(WSAETIMEDOUT); }

Error cancelled() { return win32::windows_error(ERROR_CANCELLED); }

Error malformed_answer(const char* what) { return Error{ERROR_INVALID_DATA, what}; }

}  // namespace platform::http
