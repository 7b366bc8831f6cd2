#pragma once
// What both listeners (the HTTP server and the hang mode's silent one) share.

#include <cstdint>
#include <functional>

namespace demo {

// The back-end listens on the loopback interface only: it serves the shell on this machine and
// nobody else.
inline constexpr const char* listen_host = "127.0.0.1";

// Called once the port is bound, with the port actually bound (the asked-for one, or the one the
// system chose for port 0), before the first connection is taken.
using OnListening = std::function<void(std::uint16_t port)>;

}  // namespace demo
