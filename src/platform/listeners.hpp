#pragma once
// Who listens on a local TCP port, and whether it is one of our own processes.
//
// A page address such as http://localhost:8188 may reach 127.0.0.1 or [::1], whichever the
// engine tries first, so a server counts as ours only when every listener that could answer is.

#include <array>
#include <cstdint>
#include <string>

#include "platform/result.hpp"

namespace platform {

class Child;
class Job;

struct ListenerOwner {
    enum class Kind {
        nobody,   // nothing listens there: a connection would be refused
        ours,     // every holder is in the tree of the given child (or its job)
        foreign,  // at least one holder is not
    };
    Kind kind = Kind::nobody;
    // A foreign holder: its process id and program file name. 0 and empty when the system does
    // not say (a socket of another user, whose processes we may not look into).
    std::uint32_t pid = 0;
    std::string program;

    friend bool operator==(const ListenerOwner&, const ListenerOwner&) = default;
};

// Who would take a connection to each loopback address. A listener on a wildcard address (0.0.0.0,
// [::]) covers the loopback address of its family; one on [::] may also take IPv4 connections
// (unless it is IPv6-only, which the system does not show), so it is counted for both.
struct LoopbackListeners {
    ListenerOwner ipv4;  // 127.0.0.1
    ListenerOwner ipv6;  // [::1]
};

// Asks the system which processes hold listening TCP sockets on `port` that answer 127.0.0.1 or
// [::1], and classes them against `child` (null: no process of ours runs, so every holder is
// foreign):
// - Linux: ours when the holder is `child`, one of its descendants, or (for a child started
//   under a job) a descendant of its guard, which adopts the orphans of the child's tree. Each
//   only while it runs: the pid of an ended process could name anybody.
// - Windows: ours when the holder is a member of `job` (when given), or `child` or one of its
//   descendants.
// A process of ours that started a listener through a child of its own counts as ours. The error
// is the system's when it would not list the sockets at all.
[[nodiscard]] Result<LoopbackListeners> loopback_listeners(std::uint16_t port, const Child* child,
                                                           const Job* job = nullptr);

namespace listeners_detail {

// A listening socket's local address: 4 bytes for IPv4, 16 for IPv6, in network order.
struct LocalAddress {
    bool ipv6 = false;
    std::array<std::uint8_t, 16> bytes{};

    friend bool operator==(const LocalAddress&, const LocalAddress&) = default;
};

struct Coverage {
    bool ipv4 = false;
    bool ipv6 = false;
};

// Which loopback addresses a listener on `address` answers.
[[nodiscard]] Coverage coverage_of(const LocalAddress& address) noexcept;

// Adds one holder's verdict to what is known of an address: foreign wins over ours, ours over
// nobody; the first foreign holder is the one named.
void merge(ListenerOwner& into, const ListenerOwner& holder);

}  // namespace listeners_detail

}  // namespace platform
