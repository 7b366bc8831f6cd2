#pragma once
// What each system gives the back-end's two listeners (the HTTP server and the hang mode's silent
// one): a listening socket that hands out connections, and connections that move bytes. What is
// read and answered is the same everywhere (http_server.cpp, hang_listener.cpp).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "listening.hpp"
#include "problem.hpp"

namespace demo {

// One accepted connection; closed when destroyed. A read waits at most 30 s, so a client that
// sends nothing cannot hold its thread for ever.
class Connection {
public:
    virtual ~Connection() = default;
    // How many bytes arrived in `buffer`; none once the peer has closed, the read timed out or
    // failed.
    virtual std::size_t receive_some(std::span<char> buffer) = 0;
    // Sends everything, or stops at the first failure (the peer gone): there is nobody to tell.
    virtual void send_all(std::string_view bytes) = 0;
    // Tells the peer the answer is complete.
    virtual void end_sending() = 0;
    // The peer's address as text, "?" when the system cannot say.
    [[nodiscard]] virtual std::string peer_address() const = 0;
};

class Listener {
public:
    virtual ~Listener() = default;
    // The next connection; a problem only when the listener can take none any more.
    virtual Outcome<std::unique_ptr<Connection>> accept() = 0;
};

// Binds listen_host:port (0: any free port) and listens, then reports the port bound through
// `on_listening`. A port another program listens on is refused; one whose last connections linger
// after an earlier run is not. The socket is not inherited by programs we start.
[[nodiscard]] Outcome<std::unique_ptr<Listener>> listen_on(std::uint16_t port, const OnListening& on_listening);

}  // namespace demo
