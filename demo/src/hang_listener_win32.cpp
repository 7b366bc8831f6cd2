/*
 * Calls accept directly on the listening socket and keeps each accepted socket in a vector, so
 * that none is released while the loop runs. A failed accept returns a Problem and gives up
 * everything held.
 */
#include <string>
#include <vector>

#include "console.hpp"
#include "hang_listener.hpp"
#include "winsock.hpp"

namespace demo {

Outcome<void> serve_silently(std::uint16_t port, const OnListening& on_listening) {
    auto listener = listen_on(port, on_listening);
    if (!listener) return listener.error();
    std::vector<UniqueSocket> held;
    while (true) {
        UniqueSocket connection(::accept(listener.value().get(), nullptr, nullptr));
        if (!connection) return Problem{"静默监听: accept 失败 (WSA " + std::to_string(::WSAGetLastError()) + ")"};
        held.push_back(std::move(connection));
        print_line(stderr, "已接受连接 #" + std::to_string(held.size()) + " (静默模式: 不读取, 不应答)");
    }
}

}  // namespace demo
