// Listening sockets from the kernel's socket-diagnostics interface (NETLINK_SOCK_DIAG): one dump
// request per address family, answered in one or more datagrams ending with NLMSG_DONE.

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/posix/listening_sockets.hpp"
#include "platform/unique_fd.hpp"

namespace platform::posix {
namespace {

// Large enough for any datagram of a dump: the kernel fills at most about 32 KiB per datagram.
constexpr std::size_t kDatagramSize = 32768;

// The fixed part of a message at `offset`, copied out: the datagram carries no alignment promise
// that a cast could rely on.
template <class T>
T copy_at(std::span<const std::uint8_t> bytes, std::size_t offset) {
    T value{};
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

void add_if_listening(const inet_diag_msg& socket, std::uint16_t port, std::vector<ListeningSocket>& into) {
    // The kernel filters by state and (mostly) by port already; checked again so that a kernel
    // that passes over the port in the request cannot make us count another port's server.
    if (socket.idiag_state != TCP_LISTEN || ntohs(socket.id.idiag_sport) != port) return;
    if (socket.idiag_family != AF_INET && socket.idiag_family != AF_INET6) return;
    ListeningSocket found;
    found.address.ipv6 = socket.idiag_family == AF_INET6;
    // Already in network order, IPv4 in the first four bytes.
    std::memcpy(found.address.bytes.data(), socket.id.idiag_src, found.address.ipv6 ? 16 : 4);
    found.inode = socket.idiag_inode;
    found.uid = socket.idiag_uid;
    into.push_back(found);
}

Result<void> request_dump(int fd, std::uint8_t family, std::uint16_t port, std::uint32_t sequence) {
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.header.nlmsg_seq = sequence;
    message.request.sdiag_family = family;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = 1U << TCP_LISTEN;
    message.request.id.idiag_sport = htons(port);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    for (;;) {
        const ssize_t sent =
            ::sendto(fd, &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
        if (sent == static_cast<ssize_t>(sizeof message)) return {};
        if (sent < 0 && errno == EINTR) continue;
        return error_from_errno(sent < 0 ? errno : EMSGSIZE);
    }
}

Result<void> read_dump(int fd, std::uint16_t port, std::uint32_t sequence, std::vector<ListeningSocket>& into) {
    std::vector<std::uint8_t> buffer(kDatagramSize);
    for (;;) {
        sockaddr_nl sender{};
        iovec part{buffer.data(), buffer.size()};
        msghdr header{};
        header.msg_name = &sender;
        header.msg_namelen = sizeof sender;
        header.msg_iov = &part;
        header.msg_iovlen = 1;
        // Never waits: see the header. EAGAIN is then the system's silence.
        const ssize_t received = ::recvmsg(fd, &header, MSG_DONTWAIT);
        if (received < 0 && errno == EINTR) continue;
        if (received < 0) return error_from_errno(errno);
        if ((header.msg_flags & MSG_TRUNC) != 0) return error_from_errno(EMSGSIZE);
        if (sender.nl_pid != 0) continue;  // not from the kernel
        auto done = read_diag_datagram({buffer.data(), static_cast<std::size_t>(received)}, sequence, port, into);
        if (!done) return std::move(done).error();
        if (done.value()) return {};
    }
}

}  // namespace

Result<bool> read_diag_datagram(std::span<const std::uint8_t> datagram, std::uint32_t sequence, std::uint16_t port,
                                std::vector<ListeningSocket>& into) {
    std::size_t offset = 0;
    while (offset < datagram.size()) {
        if (datagram.size() - offset < sizeof(nlmsghdr)) return error_from_errno(EBADMSG);
        const auto header = copy_at<nlmsghdr>(datagram, offset);
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > datagram.size() - offset)
            return error_from_errno(EBADMSG);
        const std::size_t payload = offset + NLMSG_HDRLEN;
        const std::size_t payload_size = header.nlmsg_len - NLMSG_HDRLEN;
        // The last message's padding may be left out.
        offset += std::min<std::size_t>(NLMSG_ALIGN(header.nlmsg_len), datagram.size() - offset);
        if (header.nlmsg_seq != sequence) continue;
        // The socket table changed while it was being listed: the answer may miss a socket.
        if ((header.nlmsg_flags & NLM_F_DUMP_INTR) != 0) return error_from_errno(EAGAIN);
        switch (header.nlmsg_type) {
            case NLMSG_DONE:
                // Some families put the dump's own result here.
                if (payload_size >= sizeof(int) && copy_at<int>(datagram, payload) < 0)
                    return error_from_errno(-copy_at<int>(datagram, payload));
                return true;
            case NLMSG_ERROR: {
                if (payload_size < sizeof(nlmsgerr)) return error_from_errno(EBADMSG);
                const int code = copy_at<nlmsgerr>(datagram, payload).error;
                // 0 would be an acknowledgement, which a dump never asked for: the answer ended
                // without NLMSG_DONE, so nothing says it is whole.
                return error_from_errno(code < 0 ? -code : EBADMSG);
            }
            case SOCK_DIAG_BY_FAMILY:
                if (payload_size < sizeof(inet_diag_msg)) return error_from_errno(EBADMSG);
                add_if_listening(copy_at<inet_diag_msg>(datagram, payload), port, into);
                break;
            default:
                break;  // NLMSG_NOOP and anything newer
        }
    }
    return false;
}

Result<std::vector<ListeningSocket>> listening_from_netlink(std::uint16_t port) {
    UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!fd) return error_from_errno(errno);
    std::vector<ListeningSocket> found;
    std::uint32_t sequence = 0;
    for (const std::uint8_t family : {std::uint8_t{AF_INET}, std::uint8_t{AF_INET6}}) {
        ++sequence;
        if (auto sent = request_dump(fd.get(), family, port, sequence); !sent) return std::move(sent).error();
        auto read = read_dump(fd.get(), port, sequence, found);
        // A kernel without IPv6 has no handler for the family, and no IPv6 socket either.
        if (!read && family == AF_INET6 && (read.error().code == ENOENT || read.error().code == EAFNOSUPPORT))
            continue;
        if (!read) return std::move(read).error();
    }
    return found;
}

}  // namespace platform::posix
