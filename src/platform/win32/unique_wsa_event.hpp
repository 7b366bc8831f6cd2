#pragma once
// The owner of a Winsock event object (WSACreateEvent). Win32 code only.

#include <winsock2.h>

#include "platform/unique_handle.hpp"

namespace platform {

struct WsaEventTraits {
    using value_type = WSAEVENT;
    static WSAEVENT invalid() noexcept { return WSA_INVALID_EVENT; }
    static void close(WSAEVENT event) noexcept { ::WSACloseEvent(event); }
};

// Destroying a UniqueWsaEvent closes the event it holds.
using UniqueWsaEvent = UniqueHandle<WsaEventTraits>;

}  // namespace platform
