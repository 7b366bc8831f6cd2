// The test's server end of a loopback connection, on POSIX sockets.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <stdexcept>

#include "loopback_peer.hpp"
#include "platform/unique_fd.hpp"

namespace loopback {
namespace {

using platform::UniqueFd;

// Generous: these waits only show that something happened at all, on a busy shared machine.
constexpr int kPatienceMs = 5000;

// A timeout and a failed poll both give false. End of stream and socket errors also wake poll, so
// true means the next recv or accept has something to report, not that bytes are there.
bool readable_within(int fd, int ms) {
    pollfd watched{fd, POLLIN, 0};
    return ::poll(&watched, 1, ms) > 0;
}

}  // namespace

const Codes& codes() {
    static const Codes kCodes{ECONNREFUSED, ECONNRESET, EPROTO};
    return kCodes;
}

bool resets_connections() { return true; }

struct Peer::Impl {
    UniqueFd socket;
    std::string received;
};

Peer::Peer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, not in the header, because destroying or replacing the unique_ptr needs the
// complete Impl.
Peer::Peer(Peer&&) noexcept = default;
Peer& Peer::operator=(Peer&&) noexcept = default;
Peer::~Peer() = default;

const std::string& Peer::received() {
    char buffer[4096];
    for (;;) {
        // MSG_DONTWAIT turns an empty queue into an error, which ends the loop just as end of
        // stream does. 5000 waiting bytes may come as 4096 and then 904.
        const ssize_t got = ::recv(impl_->socket.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (got <= 0) break;
        impl_->received.append(buffer, static_cast<std::size_t>(got));
    }
    return impl_->received;
}

void Peer::send(std::string_view bytes) {
    // MSG_NOSIGNAL makes a vanished client an error return; otherwise SIGPIPE could kill the whole
    // test process. A partial send throws too.
    if (::send(impl_->socket.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("the test server could not send");
}

// Only the socket goes: impl_ stays, so valid() remains true.
void Peer::close() { impl_->socket.reset(); }

void Peer::reset() {
    // A zero linger time makes close() send a reset instead of an orderly end.
    const linger abortive{1, 0};
    ::setsockopt(impl_->socket.get(), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    impl_->socket.reset();
}

bool Peer::sees_client_close() {
    char buffer[4096];
    // The wait starts afresh after each chunk, so the limit is on silence, not on total time.
    while (readable_within(impl_->socket.get(), kPatienceMs)) {
        const ssize_t got = ::recv(impl_->socket.get(), buffer, sizeof buffer, 0);
        if (got == 0) return true;
        // A reset ends up here, so only an orderly end counts as a close.
        if (got < 0) return false;
    }
    return false;
}

struct Listener::Impl {
    UniqueFd socket;
};

Listener::Listener(bool listening) : impl_(std::make_unique<Impl>()) {
    impl_->socket.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Port 0 in the zeroed address lets the kernel choose one, and getsockname then writes the
    // choice back into address, so it must follow bind. A failed socket() call also ends in this
    // throw, through bind.
    if (::bind(impl_->socket.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(impl_->socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        (listening && ::listen(impl_->socket.get(), 4) != 0))
        throw std::runtime_error("cannot set up a local socket");
    port_ = ntohs(address.sin_port);
}

Listener::~Listener() = default;

Peer Listener::accept() {
    // The other Peer methods dereference impl_ unchecked, so callers must test valid() first.
    if (!readable_within(impl_->socket.get(), kPatienceMs)) return Peer(nullptr);
    auto peer = std::make_unique<Peer::Impl>();
    peer->socket.reset(::accept4(impl_->socket.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!peer->socket) return Peer(nullptr);
    return Peer(std::move(peer));
}

}  // namespace loopback
