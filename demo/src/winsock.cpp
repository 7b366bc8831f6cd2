/*
 * Brings up a listening IPv4 TCP socket in a fixed order: start Winsock, create the socket, claim
 * its port, bind, listen, then read back the port. A step that ends the sequence early returns a
 * Problem naming that step.
 */
#include "winsock.hpp"

namespace demo {
namespace {

// Reads the thread's last Winsock error, so call it before any other Winsock call can replace that
// value.
Problem socket_problem(const char* step) {
    return Problem{std::string("无法绑定 ") + listen_host + ": " + step + " 失败 (WSA " +
                   std::to_string(::WSAGetLastError()) + ")"};
}

}  // namespace

Outcome<UniqueSocket> listen_on(std::uint16_t port, const OnListening& on_listening) {
    WSADATA data{};
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return socket_problem("WSAStartup");
    UniqueSocket listener(::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
    if (!listener) return socket_problem("socket");
    // Windows lets a second listener share a port unless told otherwise; a port in use must fail
    // here as it does on Linux.
    const BOOL exclusive = TRUE;
    ::setsockopt(listener.get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                 sizeof exclusive);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::inet_pton(AF_INET, listen_host, &address.sin_addr) != 1) return socket_problem("inet_pton");
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return socket_problem("bind");
    }
    if (::listen(listener.get(), SOMAXCONN) != 0) return socket_problem("listen");
    // With port 0 the system picks the port during bind, so address is filled again with the real
    // one.
    int length = sizeof address;
    if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return socket_problem("getsockname");
    }
    // Reported only after listen has succeeded, so whoever learns the port can connect at once.
    on_listening(ntohs(address.sin_port));
    return listener;
}

}  // namespace demo
