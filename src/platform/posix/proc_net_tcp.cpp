// Listening sockets from /proc/net/tcp and tcp6: the text tables the kernel writes for every TCP
// socket of the machine, for systems that do not answer the socket-diagnostics netlink request.

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/posix/listening_sockets.hpp"

namespace platform::posix {
namespace {

constexpr const char* kListenState = "0A";

// One hex field of the table: the kernel prints each 32-bit group of the address as the native
// integer of its network-order bytes, so copying the parsed integer back restores them.
bool parse_address(const std::string& hex, listeners_detail::LocalAddress& address) {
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

}  // namespace

// Lines: "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ..."
std::vector<ListeningSocket> parse_proc_table(std::istream& table, std::uint16_t port) {
    std::vector<ListeningSocket> found;
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, timeout;
        unsigned long uid = 0;
        unsigned long long inode = 0;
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
        socket.uid = static_cast<uid_t>(uid);
        if (local_port == port && parse_address(local.substr(0, colon), socket.address)) found.push_back(socket);
    }
    return found;
}

Result<std::vector<ListeningSocket>> listening_from_proc(std::uint16_t port) {
    std::ifstream ipv4("/proc/net/tcp");
    // Without IPv6 in the kernel the second table is missing; the first one must be there.
    if (!ipv4) return error_from_errno(ENOENT);
    std::vector<ListeningSocket> found = parse_proc_table(ipv4, port);
    std::ifstream ipv6("/proc/net/tcp6");
    if (ipv6)
        for (const ListeningSocket& socket : parse_proc_table(ipv6, port)) found.push_back(socket);
    return found;
}

}  // namespace platform::posix
