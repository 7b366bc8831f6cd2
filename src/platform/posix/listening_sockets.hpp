#pragma once
// The listening TCP sockets on one port, as the kernel's socket table lists them: each socket's
// local address, inode (how a descriptor table names it: "socket:[inode]") and owning user.
// Private to the platform layer (and its white-box tests).
//
// Two sources: the socket-diagnostics netlink interface, which answers for one port without
// formatting every socket of the machine as text, and /proc/net/tcp{,6} for systems (some
// sandboxes) that do not offer it.

#include <sys/types.h>

#include <cstdint>
#include <istream>
#include <span>
#include <vector>

#include "platform/listeners.hpp"
#include "platform/result.hpp"

namespace platform::posix {

struct ListeningSocket {
    listeners_detail::LocalAddress address;
    std::uint64_t inode = 0;
    uid_t uid = 0;

    friend bool operator==(const ListeningSocket&, const ListeningSocket&) = default;
};

// Whose the sockets that answer on loopback are, against `child`'s tree (see loopback_listeners):
// the one classifier both sources feed. `walk_children`: look below the child and the guard
// through the kernel's lists of children; without them (or the lists), a socket held deeper in
// the tree is found by the scan of every process and its parent chain.
[[nodiscard]] LoopbackListeners classify_listeners(const std::vector<ListeningSocket>& sockets, const Child* child,
                                                   bool walk_children);

// From netlink, else from /proc; the error is /proc's when neither answers.
[[nodiscard]] Result<std::vector<ListeningSocket>> listening_sockets(std::uint16_t port);

// Asks the kernel over NETLINK_SOCK_DIAG, IPv4 and then IPv6 (a kernel without IPv6 has none).
// Never blocks: the kernel answers a dump while it is being read, so an empty queue means a
// system that does not answer, and that is an error like a refused socket.
[[nodiscard]] Result<std::vector<ListeningSocket>> listening_from_netlink(std::uint16_t port);

// Reads /proc/net/tcp (which must be there) and /proc/net/tcp6 (missing without IPv6).
[[nodiscard]] Result<std::vector<ListeningSocket>> listening_from_proc(std::uint16_t port);

// One datagram of the kernel's answer to the dump request numbered `sequence`: the listening
// sockets on `port` are added to `into`. True once the answer is complete (NLMSG_DONE); an error
// when the kernel reports one (NLMSG_ERROR, a negative NLMSG_DONE), the dump was interrupted, or
// a message does not fit the datagram. Messages of other requests are passed over.
[[nodiscard]] Result<bool> read_diag_datagram(std::span<const std::uint8_t> datagram, std::uint32_t sequence,
                                              std::uint16_t port, std::vector<ListeningSocket>& into);

// The listening sockets on `port` in one /proc/net/tcp or tcp6 table; malformed lines are passed over.
[[nodiscard]] std::vector<ListeningSocket> parse_proc_table(std::istream& table, std::uint16_t port);

}  // namespace platform::posix
