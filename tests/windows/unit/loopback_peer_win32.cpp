// The test's server end of a loopback connection, on Winsock.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <stdexcept>

#include "../../unit/platform/loopback_peer.hpp"
#include "platform/win32/unique_socket.hpp"
#include "win_test_support.hpp"

namespace loopback {
namespace {

using platform::UniqueSocket;

// Generous: these waits only show that something happened at all, on a busy shared machine.
constexpr long kPatienceMs = 5000;

bool readable_within(SOCKET socket, long ms) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket, &readable);
    timeval timeout{ms / 1000, (ms % 1000) * 1000};
    return ::select(0, &readable, nullptr, nullptr, &timeout) > 0;
}

}  // namespace

const Codes& codes() {
    static const Codes kCodes{WSAECONNREFUSED, WSAECONNRESET, ERROR_INVALID_DATA};
    return kCodes;
}

bool resets_connections() { return !wintest::running_under_wine(); }

struct Peer::Impl {
    UniqueSocket socket;
    std::string received;
};

Peer::Peer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Peer::Peer(Peer&&) noexcept = default;
Peer& Peer::operator=(Peer&&) noexcept = default;
Peer::~Peer() = default;

const std::string& Peer::received() {
    char buffer[4096];
    while (readable_within(impl_->socket.get(), 0)) {
        const int got = ::recv(impl_->socket.get(), buffer, sizeof buffer, 0);
        if (got <= 0) break;
        impl_->received.append(buffer, static_cast<std::size_t>(got));
    }
    return impl_->received;
}

void Peer::send(std::string_view bytes) {
    if (::send(impl_->socket.get(), bytes.data(), static_cast<int>(bytes.size()), 0) != static_cast<int>(bytes.size()))
        throw std::runtime_error("the test server could not send");
}

void Peer::close() {
    ::shutdown(impl_->socket.get(), SD_SEND);
    impl_->socket.reset();
}

void Peer::reset() {
    // A zero linger time makes closesocket() reset the connection instead of ending it in order.
    const linger abortive{1, 0};
    ::setsockopt(impl_->socket.get(), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abortive),
                 sizeof abortive);
    impl_->socket.reset();
}

bool Peer::sees_client_close() {
    char buffer[4096];
    while (readable_within(impl_->socket.get(), kPatienceMs)) {
        const int got = ::recv(impl_->socket.get(), buffer, sizeof buffer, 0);
        if (got == 0) return true;
        if (got < 0) return false;
    }
    return false;
}

struct Listener::Impl {
    UniqueSocket socket;
};

Listener::Listener(bool listening) : impl_(std::make_unique<Impl>()) {
    WSADATA data{};
    ::WSAStartup(MAKEWORD(2, 2), &data);
    impl_->socket.reset(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (::bind(impl_->socket.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(impl_->socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        (listening && ::listen(impl_->socket.get(), 4) != 0))
        throw std::runtime_error("cannot set up a local socket");
    port_ = ntohs(address.sin_port);
}

Listener::~Listener() = default;

Peer Listener::accept() {
    if (!readable_within(impl_->socket.get(), kPatienceMs)) return Peer(nullptr);
    auto peer = std::make_unique<Peer::Impl>();
    peer->socket.reset(::accept(impl_->socket.get(), nullptr, nullptr));
    if (!peer->socket) return Peer(nullptr);
    return Peer(std::move(peer));
}

}  // namespace loopback
