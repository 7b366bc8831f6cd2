#pragma once
// What an event loop waits on for something of the OS's to be ready: a descriptor that can be
// read or written (POSIX), or a handle that is signalled (Windows: a process, an event that a
// socket's network events set). The loop only waits; the object stays its owner's.

#include <chrono>
#include <cstdint>

#include "platform/result.hpp"

namespace platform {

struct IoWait {
    // A file descriptor on POSIX, a HANDLE on Windows.
    std::intptr_t object = -1;
    // POSIX: wait until it can be written (a connection being made), else until it can be read
    // or has hung up. Windows: not used, the handle's signal says all.
    bool writable = false;
};

// Waits at most `timeout` (zero: just looks) for `wait` to be ready; whether it is. The error is
// the system's, for a descriptor or handle it will not wait on.
[[nodiscard]] Result<bool> wait_ready(const IoWait& wait, std::chrono::milliseconds timeout) noexcept;

}  // namespace platform
