// What both systems share of the listener check: which loopback address a listening socket
// answers, and how the verdicts of several holders add up.

#include "platform/listeners.hpp"

#include <algorithm>

namespace platform::listeners_detail {

namespace {

bool all_zero(const std::uint8_t* begin, const std::uint8_t* end) {
    return std::all_of(begin, end, [](std::uint8_t byte) { return byte == 0; });
}

// 127.0.0.1 or 0.0.0.0; other addresses of 127.0.0.0/8 are not where a client connects.
bool answers_ipv4_loopback(const std::uint8_t* ipv4) {
    return (ipv4[0] == 127 && ipv4[1] == 0 && ipv4[2] == 0 && ipv4[3] == 1) || all_zero(ipv4, ipv4 + 4);
}

}  // namespace

Coverage coverage_of(const LocalAddress& address) noexcept {
    const std::uint8_t* bytes = address.bytes.data();
    if (!address.ipv6) return {answers_ipv4_loopback(bytes), false};
    if (all_zero(bytes, bytes + 16)) return {true, true};  // [::], maybe dual-stack
    if (all_zero(bytes, bytes + 15) && bytes[15] == 1) return {false, true};  // [::1]
    // An IPv4 address mapped into IPv6 (::ffff:a.b.c.d), as a dual-stack socket shows it.
    const bool mapped = all_zero(bytes, bytes + 10) && bytes[10] == 0xff && bytes[11] == 0xff;
    return {mapped && answers_ipv4_loopback(bytes + 12), false};
}

void merge(ListenerOwner& into, const ListenerOwner& holder) {
    if (holder.kind == ListenerOwner::Kind::nobody || into.kind == ListenerOwner::Kind::foreign) return;
    if (holder.kind == ListenerOwner::Kind::foreign || into.kind == ListenerOwner::Kind::nobody) into = holder;
}

}  // namespace platform::listeners_detail
