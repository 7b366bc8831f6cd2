/*
 * Accepts connections in a loop and parks each one in a vector that keeps it alive while the loop
 * runs. A failed listen_on or a failed accept ends the call with a Problem.
 */
#include "hang_listener.hpp"

#include <string>
#include <vector>

#include "connection.hpp"
#include "console.hpp"

namespace demo {

Outcome<void> serve_silently(std::uint16_t port, const OnListening& on_listening) {
    auto listener = listen_on(port, on_listening);
    if (!listener) return listener.error();
    std::vector<std::unique_ptr<Connection>> held;
    while (true) {
        auto connection = listener.value()->accept();
        if (!connection) return Problem{"静默监听: " + connection.error().message};
        held.push_back(std::move(connection.value()));
        print_line(stderr, "已接受连接 #" + std::to_string(held.size()) + " (静默模式: 不读取, 不应答)");
    }
}

}  // namespace demo
