#include "hang_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "console.hpp"
#include "platform/unique_fd.hpp"

namespace demo {

using platform::UniqueFd;

namespace {

Problem socket_problem(const char* step) {
    return Problem{std::string("静默监听: ") + step + " 失败: " + std::strerror(errno)};
}

}  // namespace

Outcome<void> serve_silently(std::uint16_t port, const OnListening& on_listening) {
    // Close on exec: no program started from here may keep the port open after we end.
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener) return socket_problem("socket");
    // Binds while old connections linger in TIME_WAIT, as the HTTP server of the other modes does.
    const int on = 1;
    if (::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return socket_problem("setsockopt");

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::inet_pton(AF_INET, listen_host, &address.sin_addr) != 1) return socket_problem("inet_pton");
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return socket_problem("bind");
    }
    if (::listen(listener.get(), SOMAXCONN) != 0) return socket_problem("listen");
    socklen_t length = sizeof address;
    if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return socket_problem("getsockname");
    }
    on_listening(ntohs(address.sin_port));

    std::vector<UniqueFd> held;
    while (true) {
        UniqueFd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (connection) {
            held.push_back(std::move(connection));
            print_line(stderr, "已接受连接 #" + std::to_string(held.size()) + " (静默模式: 不读取, 不应答)");
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE) {
            // Out of descriptors: the kernel keeps completing handshakes into the backlog, so the
            // port still looks alive; try again once the limit may have eased.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            continue;
        }
        return socket_problem("accept");
    }
}

}  // namespace demo
