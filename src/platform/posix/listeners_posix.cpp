// The listener check on Linux: the listening sockets on the port from the kernel's socket table,
// then the descriptor tables of our own tree only. Every process's table is read only when a
// socket is not found in our tree, to name its holder (and, on a kernel that does not list
// children, to find a socket held deeper in our tree than the back-end and the guard).
//
// /proc/<pid> of another user's process cannot be read: such a socket's holder stays unknown, and
// an unknown holder is foreign.

#include <unistd.h>

#include <map>
#include <set>
#include <vector>

#include "platform/listeners.hpp"
#include "platform/posix/child_impl.hpp"
#include "platform/posix/listening_sockets.hpp"
#include "platform/posix/pidfd.hpp"
#include "platform/posix/process_table.hpp"

namespace platform {
namespace {

using posix::ListeningSocket;

// A tree larger than this is not a back-end's; the walk stops rather than read without end.
constexpr std::size_t kTreeLimit = 4096;

bool running(int pidfd) { return pidfd >= 0 && posix::wait_pidfd(pidfd, 0) == posix::PidfdState::running; }

// The processes whose descendants are ours: the child, and the guard of its job, which adopts
// the orphans of the child's tree (it is the init of the tree's PID namespace where the system
// allows one, else its subreaper). Each only while it runs: an ended process's pid may already
// be somebody else's.
std::set<pid_t> roots_of(const Child* child) {
    std::set<pid_t> roots;
    if (child == nullptr) return roots;
    const Child::Impl& impl = child->impl();
    if (running(impl.pidfd.get())) roots.insert(impl.pid);
    if (impl.guard_process.pid() > 0 && running(impl.guard_process.pidfd())) roots.insert(impl.guard_process.pid());
    return roots;
}

// The inodes of `wanted` that a process of our tree holds. The roots first (the back-end itself
// usually listens), their descendants only while something is still missing and only as far as
// the kernel lists children.
std::set<std::uint64_t> held_in_tree(const std::set<std::uint64_t>& wanted, const std::set<pid_t>& roots, bool walk) {
    std::set<std::uint64_t> held;
    std::vector<pid_t> tree(roots.begin(), roots.end());
    std::set<pid_t> seen(roots.begin(), roots.end());
    for (std::size_t i = 0; i < tree.size() && held.size() < wanted.size(); ++i) {
        posix::sockets_held_by(tree[i], wanted, held);
        if (!walk || tree.size() >= kTreeLimit) continue;
        for (const pid_t child : posix::children_of(tree[i]))
            if (seen.insert(child).second) tree.push_back(child);
    }
    return held;
}

bool descends_from(pid_t pid, const std::set<pid_t>& roots) {
    // Bounded: a chain read while processes come and go could in principle loop.
    for (std::size_t depth = 0; depth < kTreeLimit && pid > 1; ++depth) {
        if (roots.count(pid) != 0) return true;
        pid = posix::parent_of(pid);
    }
    return false;
}

// Whose a socket is that was not found in our tree, from the processes that hold it. Ours only
// when a holder descends from the roots after all: one below the back-end on a kernel that does
// not list children (or where the walk was not taken), or one forked meanwhile.
ListenerOwner verdict_on(const std::vector<pid_t>& holders, const std::set<pid_t>& roots) {
    ListenerOwner verdict;
    if (holders.empty()) {
        // Held by a process we may not look into (or one that just ended).
        verdict.kind = ListenerOwner::Kind::foreign;
        return verdict;
    }
    for (const pid_t pid : holders) {
        ListenerOwner holder;
        holder.kind = descends_from(pid, roots) ? ListenerOwner::Kind::ours : ListenerOwner::Kind::foreign;
        if (holder.kind == ListenerOwner::Kind::foreign) {
            holder.pid = static_cast<std::uint32_t>(pid);
            holder.program = posix::program_of(pid);
        }
        listeners_detail::merge(verdict, holder);
        // Foreign wins and the first foreign holder is the one named: the others (the workers of
        // a pre-forked server) need not be looked at.
        if (verdict.kind == ListenerOwner::Kind::foreign) break;
    }
    return verdict;
}

// Who holds each socket. The full scan runs only for sockets missing from our tree whose holder
// we may be able to see: another user's descriptor tables are closed to us unless we are root,
// so such a socket is foreign without it (its holder could not be in our tree either: we would
// have had to read that holder's table to find it there).
std::map<std::uint64_t, ListenerOwner> owners_of(const std::vector<ListeningSocket>& sockets, const Child* child,
                                                 bool walk_children) {
    const std::set<pid_t> roots = roots_of(child);
    std::set<std::uint64_t> wanted;
    for (const ListeningSocket& socket : sockets) wanted.insert(socket.inode);
    const std::set<std::uint64_t> ours = held_in_tree(wanted, roots, walk_children);

    const uid_t us = ::geteuid();
    std::set<std::uint64_t> to_name;
    for (const ListeningSocket& socket : sockets)
        if (ours.count(socket.inode) == 0 && (socket.uid == us || us == 0)) to_name.insert(socket.inode);
    const auto holders = posix::holders_of(to_name);

    std::map<std::uint64_t, ListenerOwner> owners;
    for (const ListeningSocket& socket : sockets) {
        if (ours.count(socket.inode) != 0) {
            owners[socket.inode].kind = ListenerOwner::Kind::ours;
            continue;
        }
        const auto held = holders.find(socket.inode);
        owners[socket.inode] = verdict_on(held == holders.end() ? std::vector<pid_t>{} : held->second, roots);
    }
    return owners;
}

}  // namespace

Result<LoopbackListeners> loopback_listeners(std::uint16_t port, const Child* child, const Job*) {
    auto sockets = posix::listening_sockets(port);
    if (!sockets) return std::move(sockets).error();
    return posix::classify_listeners(sockets.value(), child, posix::kernel_lists_children());
}

namespace posix {

LoopbackListeners classify_listeners(const std::vector<ListeningSocket>& sockets, const Child* child,
                                     bool walk_children) {
    std::vector<ListeningSocket> answering;
    for (const ListeningSocket& socket : sockets) {
        const auto covered = listeners_detail::coverage_of(socket.address);
        if (covered.ipv4 || covered.ipv6) answering.push_back(socket);
    }
    const auto owners = owners_of(answering, child, walk_children);
    LoopbackListeners result;
    for (const ListeningSocket& socket : answering) {
        const auto covered = listeners_detail::coverage_of(socket.address);
        const ListenerOwner& owner = owners.at(socket.inode);
        if (covered.ipv4) listeners_detail::merge(result.ipv4, owner);
        if (covered.ipv6) listeners_detail::merge(result.ipv6, owner);
    }
    return result;
}

Result<std::vector<ListeningSocket>> listening_sockets(std::uint16_t port) {
    auto from_kernel = listening_from_netlink(port);
    if (from_kernel) return from_kernel;
    return listening_from_proc(port);
}

}  // namespace posix

}  // namespace platform
