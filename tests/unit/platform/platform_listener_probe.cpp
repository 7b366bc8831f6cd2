// The listener check in a process that may not open netlink sockets, as in sandboxes that refuse
// them. Usage:
//   platform_listener_probe PORT
// Prints the netlink request's error code (0 when it was answered after all), then the check's
// verdict on each loopback address with no process of ours running:
//   netlink <code>
//   ipv4 <nobody|ours|foreign> <pid> <program>
//   ipv6 ...

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "platform/listeners.hpp"
#include "platform/posix/listening_sockets.hpp"

namespace {

#if defined(__x86_64__)
constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
#error "no seccomp architecture for this machine"
#endif

// socket(AF_NETLINK, ...) fails with EAFNOSUPPORT; everything else is allowed.
bool refuse_netlink_sockets() {
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 3),
        // The low half of the first argument (both machines above are little-endian).
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_NETLINK, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAFNOSUPPORT),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

const char* kind_name(platform::ListenerOwner::Kind kind) {
    switch (kind) {
        case platform::ListenerOwner::Kind::nobody: return "nobody";
        case platform::ListenerOwner::Kind::ours: return "ours";
        case platform::ListenerOwner::Kind::foreign: return "foreign";
    }
    return "?";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
    if (!refuse_netlink_sockets()) {
        std::perror("seccomp");
        return 3;
    }
    auto netlink = platform::posix::listening_from_netlink(port);
    std::printf("netlink %d\n", netlink.ok() ? 0 : netlink.error().code);
    auto seen = platform::loopback_listeners(port, nullptr);
    if (!seen.ok()) {
        std::printf("error %s\n", seen.error().message.c_str());
        return 4;
    }
    for (const auto& [name, owner] : {std::pair{"ipv4", seen.value().ipv4}, std::pair{"ipv6", seen.value().ipv6}})
        std::printf("%s %s %u %s\n", name, kind_name(owner.kind), owner.pid, owner.program.c_str());
    return 0;
}
