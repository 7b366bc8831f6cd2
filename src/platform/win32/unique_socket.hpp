#pragma once
// The owner of a Winsock socket. Win32 code only.

#include <winsock2.h>

#include "platform/unique_handle.hpp"

namespace platform {

struct SocketTraits {
    using value_type = SOCKET;
    static constexpr SOCKET invalid() noexcept { return INVALID_SOCKET; }
    static void close(SOCKET socket) noexcept { ::closesocket(socket); }
};

// Destroying a UniqueSocket closes the socket it holds.
using UniqueSocket = UniqueHandle<SocketTraits>;

}  // namespace platform
