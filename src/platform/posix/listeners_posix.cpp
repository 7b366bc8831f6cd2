// The listener check on Linux: listening sockets from /proc/net/tcp and tcp6, their holders from
// the descriptor tables in /proc, and ours-or-not from the parent chain of each holder.
//
// /proc/<pid> of another user's process cannot be read: such a socket's holder stays unknown, and
// an unknown holder is foreign.

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/listeners.hpp"
#include "platform/posix/child_impl.hpp"
#include "platform/posix/pidfd.hpp"

namespace platform {
namespace {

using listeners_detail::Coverage;
using listeners_detail::LocalAddress;

constexpr const char* kListenState = "0A";

struct ListeningSocket {
    LocalAddress address;
    unsigned long inode = 0;
};

// One hex field of /proc/net/tcp*: the kernel prints each 32-bit group of the address as the
// native integer of its network-order bytes, so copying the parsed integer back restores them.
bool parse_address(const std::string& hex, LocalAddress& address) {
    const std::size_t groups = hex.size() / 8;
    if ((groups != 1 && groups != 4) || hex.size() % 8 != 0) return false;
    address.ipv6 = groups == 4;
    for (std::size_t i = 0; i < groups; ++i) {
        std::uint32_t group = 0;
        try {
            group = static_cast<std::uint32_t>(std::stoul(hex.substr(i * 8, 8), nullptr, 16));
        } catch (const std::exception&) {
            return false;
        }
        std::memcpy(address.bytes.data() + i * 4, &group, sizeof group);
    }
    return true;
}

// Lines: "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ..."
std::vector<ListeningSocket> listening_on(const char* table, std::uint16_t port, bool& readable) {
    std::vector<ListeningSocket> found;
    std::ifstream in(table);
    readable = static_cast<bool>(in);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
        unsigned long inode = 0;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
            continue;
        const auto colon = local.find(':');
        if (state != kListenState || colon == std::string::npos) continue;
        unsigned long local_port = 0;
        try {
            local_port = std::stoul(local.substr(colon + 1), nullptr, 16);
        } catch (const std::exception&) {
            continue;
        }
        ListeningSocket socket;
        socket.inode = inode;
        if (local_port == port && parse_address(local.substr(0, colon), socket.address)) found.push_back(socket);
    }
    return found;
}

bool all_digits(const char* name) {
    if (*name == '\0') return false;
    for (; *name != '\0'; ++name)
        if (*name < '0' || *name > '9') return false;
    return true;
}

// Which processes hold each of `inodes`, from their descriptor tables. Processes that end or
// that we may not look into meanwhile are passed over.
std::map<unsigned long, std::vector<pid_t>> holders_of(const std::set<unsigned long>& inodes) {
    std::map<unsigned long, std::vector<pid_t>> holders;
    if (inodes.empty()) return holders;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return holders;
    while (const dirent* process = ::readdir(proc)) {
        if (!all_digits(process->d_name)) continue;
        const std::string fd_dir = std::string("/proc/") + process->d_name + "/fd";
        DIR* fds = ::opendir(fd_dir.c_str());
        if (fds == nullptr) continue;
        while (const dirent* fd = ::readdir(fds)) {
            if (fd->d_name[0] == '.') continue;
            char target[64] = {};
            const std::string link = fd_dir + "/" + fd->d_name;
            const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
            unsigned long inode = 0;
            if (n <= 0 || std::sscanf(target, "socket:[%lu]", &inode) != 1 || inodes.count(inode) == 0) continue;
            auto& list = holders[inode];
            const pid_t pid = static_cast<pid_t>(std::atol(process->d_name));
            if (list.empty() || list.back() != pid) list.push_back(pid);
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    return holders;
}

// The parent pid from /proc/<pid>/stat (read after the command name, which may hold anything),
// or 0 once the process is gone. Seen from our PID namespace, also for processes in a namespace
// below it.
pid_t parent_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long parent = 0;
    if (!(rest >> state >> parent)) return 0;
    return static_cast<pid_t>(parent);
}

std::string program_of(pid_t pid) {
    const std::string base = "/proc/" + std::to_string(pid);
    char target[4096] = {};
    const ssize_t n = ::readlink((base + "/exe").c_str(), target, sizeof target - 1);
    if (n > 0) {
        std::string path(target, static_cast<std::size_t>(n));
        // A program replaced on disk since it started still runs; the name is what matters.
        if (path.ends_with(" (deleted)")) path.resize(path.size() - 10);
        return path.substr(path.rfind('/') + 1);
    }
    std::ifstream comm(base + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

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

bool descends_from(pid_t pid, const std::set<pid_t>& roots) {
    // Bounded: a chain read while processes come and go could in principle loop.
    for (int depth = 0; depth < 4096 && pid > 1; ++depth) {
        if (roots.count(pid) != 0) return true;
        pid = parent_of(pid);
    }
    return false;
}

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
            holder.program = program_of(pid);
        }
        listeners_detail::merge(verdict, holder);
    }
    return verdict;
}

}  // namespace

Result<LoopbackListeners> loopback_listeners(std::uint16_t port, const Child* child, const Job*) {
    bool ipv4_table = false;
    bool ipv6_table = false;
    std::vector<ListeningSocket> sockets = listening_on("/proc/net/tcp", port, ipv4_table);
    // Without IPv6 in the kernel the second table is missing; the first one must be there.
    if (!ipv4_table) return error_from_errno(ENOENT);
    for (const ListeningSocket& socket : listening_on("/proc/net/tcp6", port, ipv6_table)) sockets.push_back(socket);

    std::set<unsigned long> inodes;
    for (const ListeningSocket& socket : sockets) inodes.insert(socket.inode);
    const auto holders = holders_of(inodes);
    const std::set<pid_t> roots = roots_of(child);

    LoopbackListeners result;
    for (const ListeningSocket& socket : sockets) {
        const Coverage covered = listeners_detail::coverage_of(socket.address);
        if (!covered.ipv4 && !covered.ipv6) continue;
        const auto held = holders.find(socket.inode);
        const ListenerOwner verdict = verdict_on(held == holders.end() ? std::vector<pid_t>{} : held->second, roots);
        if (covered.ipv4) listeners_detail::merge(result.ipv4, verdict);
        if (covered.ipv6) listeners_detail::merge(result.ipv6, verdict);
    }
    return result;
}

}  // namespace platform
