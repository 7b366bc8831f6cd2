// The instance claim on POSIX: an flock()ed file and a local socket beside it, in the user's
// runtime folder; the socket is served from the owner's event loop.
//
// A request is a connection and nothing more: the holder answers it with one byte. The sender
// never writes, so the holder never has to wait for anything to arrive, and a sender that has
// given up shows as a hung-up peer when the holder gets round to it.

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

#include "platform/file.hpp"
#include "platform/instance.hpp"
#include "platform/paths.hpp"
#include "platform/posix/runtime_dir.hpp"
#include "platform/unique_fd.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr char kAnswer = 'F';
constexpr int kBacklog = 8;

struct Places {
    fs::path lock;
    fs::path socket;
};

// The runtime folder is private to the user and goes with the login; without one, the
// application's state folder (made if need be) is private enough, since the socket only takes
// requests from its own user.
Result<Places> places_of(std::string_view identifier) {
    Result<fs::path> folder = posix::private_runtime_folder(identifier);
    if (!folder) return folder.error();
    const std::string name(identifier);
    return Places{folder.value() / (name + ".lock"), folder.value() / (name + ".socket")};
}

Result<sockaddr_un> address_of(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.size() >= sizeof address.sun_path) return error_from_errno(ENAMETOOLONG);
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

Result<UniqueFd> local_socket() {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return error_from_errno(errno);
    return fd;
}

Result<UniqueFd> listen_at(const fs::path& path) {
    auto address = address_of(path);
    if (!address) return address.error();
    auto fd = local_socket();
    if (!fd) return fd.error();
    // Only a holder of the lock gets here, so whatever is at the path was left by an earlier
    // holder that died before it could remove it.
    ::unlink(path.c_str());
    if (::bind(fd.value().get(), reinterpret_cast<const sockaddr*>(&address.value()), sizeof address.value()) != 0 ||
        ::listen(fd.value().get(), kBacklog) != 0)
        return error_from_errno(errno);
    return fd;
}

bool from_this_user(int peer) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    return ::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.uid == ::geteuid();
}

// The sender waits with its end open until it has the answer or gives up.
bool still_waiting(int peer) {
    pollfd watched{peer, POLLRDHUP, 0};
    if (::poll(&watched, 1, 0) < 0) return false;
    return (watched.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0;
}

}  // namespace

struct InstanceClaim::State {
    // Declared first, so it is given up last: the socket is gone before another start can win.
    UniqueFd lock;
    UniqueFd listener;
    fs::path socket_path;
    Error listen_error;
    std::function<void()> on_request;
    bool serving = false;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        if (listener) {
            listener.reset();
            ::unlink(socket_path.c_str());
        }
    }
};

InstanceClaim::InstanceClaim(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
InstanceClaim::InstanceClaim(InstanceClaim&&) noexcept = default;
InstanceClaim& InstanceClaim::operator=(InstanceClaim&&) noexcept = default;
InstanceClaim::~InstanceClaim() = default;

Result<void> InstanceClaim::serve(std::function<void()> on_request) {
    if (!state_->listener) return state_->listen_error;
    state_->on_request = std::move(on_request);
    state_->serving = true;
    return {};
}

std::optional<IoWait> InstanceClaim::requests() const noexcept {
    if (!state_->serving) return std::nullopt;
    return IoWait{state_->listener.get()};
}

// Takes every waiting connection; never blocks: the listener and its connections are
// non-blocking, and nothing is read from them.
bool InstanceClaim::take_requests() {
    if (!state_->serving) return false;
    for (;;) {
        UniqueFd peer(::accept4(state_->listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!peer) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
            // The connection stays queued (out of descriptors, say): serving on would only spin
            // the loop on it.
            state_->serving = false;
            return false;
        }
        if (!from_this_user(peer.get()) || !still_waiting(peer.get())) continue;
        (void)::send(peer.get(), &kAnswer, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        peer.reset();
        if (state_->on_request) state_->on_request();
    }
}

Result<std::optional<InstanceClaim>> claim_instance(std::string_view identifier) {
    auto places = places_of(identifier);
    if (!places) return places.error();
    auto state = std::make_unique<InstanceClaim::State>();
    // O_NOFOLLOW: a link planted at the lock's name would have us create or lock a file elsewhere.
    state->lock = UniqueFd(::open(places.value().lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0600));
    if (!state->lock) return error_from_errno(errno);
    // flock, not fcntl locks: it belongs to this open file, so no other descriptor of this
    // process that happens to name the same file can drop it by being closed.
    while (::flock(state->lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return std::optional<InstanceClaim>();
        if (errno != EINTR) return error_from_errno(errno);
    }
    state->socket_path = places.value().socket;
    if (auto listener = listen_at(state->socket_path)) {
        state->listener = std::move(listener).value();
    } else {
        state->listen_error = listener.error();
    }
    return std::optional<InstanceClaim>(InstanceClaim(std::move(state)));
}

Result<void> request_forward(std::string_view identifier, std::chrono::milliseconds budget) {
    auto places = places_of(identifier);
    if (!places) return places.error();
    auto address = address_of(places.value().socket);
    if (!address) return address.error();
    // connect() follows links; only a socket itself is asked (bind, on the holder's side, makes a
    // new entry and never follows one).
    struct stat seen {};
    if (::lstat(places.value().socket.c_str(), &seen) != 0) return error_from_errno(errno);
    if (!S_ISSOCK(seen.st_mode)) return error_from_errno(S_ISLNK(seen.st_mode) ? ELOOP : ENOTSOCK);
    auto fd = local_socket();
    if (!fd) return fd.error();
    // A local connection is made at once or not at all (a full backlog says EAGAIN).
    if (::connect(fd.value().get(), reinterpret_cast<const sockaddr*>(&address.value()), sizeof address.value()) != 0)
        return error_from_errno(errno);

    const auto deadline = std::chrono::steady_clock::now() + budget;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return error_from_errno(ETIMEDOUT);
        pollfd watched{fd.value().get(), POLLIN, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) return error_from_errno(errno);
        if (ready <= 0) continue;
        char answer = 0;
        const ssize_t got = ::recv(fd.value().get(), &answer, 1, MSG_DONTWAIT);
        if (got == 1 && answer == kAnswer) return {};
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // Closed without an answer: the holder is going away, or took us for someone else.
        return error_from_errno(got < 0 ? errno : ECONNRESET);
    }
}

}  // namespace platform
