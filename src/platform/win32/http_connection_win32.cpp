// The health request's connection on Windows: a Winsock socket whose network events set one
// event object (WSAEventSelect, which also makes the socket non-blocking). The event is what a
// loop waits on; every step first takes the recorded events (WSAEnumNetworkEvents, which also
// resets the event) and then tries the operation, WSAEWOULDBLOCK meaning "wait again".
//
// Recording rules that make this enough (Microsoft's WSAEventSelect page): FD_CONNECT comes
// once, with the connect's error code, so it is remembered here; FD_WRITE comes after the
// connect and again only after a send failed with WSAEWOULDBLOCK; FD_READ comes again after
// every recv while data is left; FD_CLOSE comes once, with the end's error code (a reset is
// WSAECONNRESET), so that is remembered too. A step may find nothing to do after the event was set (data read in the step before):
// it simply asks to wait again.
//
// Name resolution happens when the connection opens and may wait on the resolver; numeric
// addresses such as the probe's 127.0.0.1 never reach it.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "platform/http_connection.hpp"
#include "platform/win32/error.hpp"
#include "platform/win32/unique_socket.hpp"
#include "platform/win32/unique_wsa_event.hpp"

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

struct AddrInfoDeleter {
    void operator()(addrinfo* list) const noexcept { ::freeaddrinfo(list); }
};
using AddressList = std::unique_ptr<addrinfo, AddrInfoDeleter>;

class SocketConnection final : public Connection {
public:
    SocketConnection(AddressList addresses, UniqueWsaEvent event)
        : addresses_(std::move(addresses)), next_(addresses_.get()), event_(std::move(event)) {}

    // Starts connecting to the next address that does not fail at once. The one event serves
    // every address in turn, so what the caller waits on stays the same.
    Result<void> connect_next() {
        // Closing the socket ends its association with the event; a signal it left is stale.
        socket_.reset();
        close_error_ = 0;
        ::WSAResetEvent(event_.get());
        // "localhost" may resolve to ::1 and 127.0.0.1 while the server listens on one of them.
        for (; next_ != nullptr; next_ = next_->ai_next) {
            // WSA_FLAG_NO_HANDLE_INHERIT: no program started meanwhile may keep the connection.
            UniqueSocket socket(::WSASocketW(next_->ai_family, next_->ai_socktype, next_->ai_protocol, nullptr, 0,
                                             WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
            if (!socket) {
                last_ = socket_error();
                continue;
            }
            if (::WSAEventSelect(socket.get(), event_.get(), FD_CONNECT | FD_WRITE | FD_READ | FD_CLOSE) != 0) {
                return socket_error();
            }
            const int made = ::connect(socket.get(), next_->ai_addr, static_cast<int>(next_->ai_addrlen));
            if (made != 0 && ::WSAGetLastError() != WSAEWOULDBLOCK) {
                last_ = socket_error();
                continue;
            }
            connected_ = made == 0;
            socket_ = std::move(socket);
            next_ = next_->ai_next;
            return {};
        }
        return last_;
    }

    Result<bool> update() override {
        WSANETWORKEVENTS events{};
        if (::WSAEnumNetworkEvents(socket_.get(), event_.get(), &events) != 0) return socket_error();
        if ((events.lNetworkEvents & FD_CLOSE) != 0) close_error_ = events.iErrorCode[FD_CLOSE_BIT];
        if (connected_) return true;
        if ((events.lNetworkEvents & FD_CONNECT) == 0) return false;
        if (const int failure = events.iErrorCode[FD_CONNECT_BIT]; failure != 0) {
            last_ = win32::windows_error(static_cast<DWORD>(failure));
            if (Result<void> next = connect_next(); !next) return next.error();
            return connected_;
        }
        connected_ = true;
        return true;
    }

    Result<std::optional<std::size_t>> send_some(std::string_view bytes) override {
        const int sent = ::send(socket_.get(), bytes.data(), static_cast<int>(bytes.size()), 0);
        if (sent != SOCKET_ERROR) return std::optional<std::size_t>(static_cast<std::size_t>(sent));
        if (::WSAGetLastError() == WSAEWOULDBLOCK) return std::optional<std::size_t>();
        return socket_error();
    }

    Result<std::optional<std::size_t>> receive_some(std::span<char> buffer) override {
        const int got = ::recv(socket_.get(), buffer.data(), static_cast<int>(buffer.size()), 0);
        if (got > 0) return std::optional<std::size_t>(static_cast<std::size_t>(got));
        // Once the end is recorded no event comes any more: a reset (the end's own error code)
        // is reported as such, even where recv shows it as an ordinary end or as "nothing yet".
        if (close_error_ != 0 && (got == 0 || ::WSAGetLastError() == WSAEWOULDBLOCK)) {
            return win32::windows_error(static_cast<DWORD>(close_error_));
        }
        if (got == 0) return std::optional<std::size_t>(0);
        if (::WSAGetLastError() == WSAEWOULDBLOCK) return std::optional<std::size_t>();
        return socket_error();
    }

    IoWait waiting_for() const noexcept override {
        return IoWait{reinterpret_cast<std::intptr_t>(event_.get()), false};
    }

private:
    AddressList addresses_;
    const addrinfo* next_;
    // Declared before the socket, so the socket is closed first and never signals a closed event.
    UniqueWsaEvent event_;
    UniqueSocket socket_;
    bool connected_ = false;
    // FD_CLOSE's error code: zero for an orderly end, else how the connection was lost.
    int close_error_ = 0;
    Error last_ = win32::windows_error(WSAEHOSTUNREACH);
};

}  // namespace

Result<std::unique_ptr<Connection>> Connection::open(const std::string& host, std::uint16_t port) {
    if (Result<void> started = start_winsock(); !started) return started.error();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* raw = nullptr;
    if (const int resolved = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &raw); resolved != 0) {
        return win32::windows_error(static_cast<DWORD>(resolved));
    }
    AddressList addresses(raw);
    UniqueWsaEvent event(::WSACreateEvent());
    if (!event) return socket_error();
    auto connection = std::make_unique<SocketConnection>(std::move(addresses), std::move(event));
    if (Result<void> started = connection->connect_next(); !started) return started.error();
    return std::unique_ptr<Connection>(std::move(connection));
}

Error invalid_target() { return win32::windows_error(ERROR_INVALID_PARAMETER); }

Error timed_out() { return win32::windows_error(WSAETIMEDOUT); }

Error cancelled() { return win32::windows_error(ERROR_CANCELLED); }

Error malformed_answer(const char* what) { return Error{ERROR_INVALID_DATA, what}; }

}  // namespace platform::http
