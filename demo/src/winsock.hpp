#pragma once
// Winsock for the back-end's two listeners on Windows: start-up, the socket owner, errors.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>

#include "listening.hpp"
#include "platform/win32/unique_socket.hpp"
#include "problem.hpp"

namespace demo {

using platform::UniqueSocket;

// Starts Winsock, binds listen_host:port (0: any free port), listens, and reports the port bound
// through `on_listening`. The socket is not inherited by programs we start.
[[nodiscard]] Outcome<UniqueSocket> listen_on(std::uint16_t port, const OnListening& on_listening);

}  // namespace demo
