/*
 * Blocks the calling thread until a single handle is signalled or time runs out.
 */
#include <windows.h>

#include <algorithm>

#include "platform/io_wait.hpp"

namespace platform {

Result<bool> wait_ready(const IoWait& wait, std::chrono::milliseconds timeout) noexcept {
    // A negative timeout becomes 0, a mere poll; the cap keeps a huge one from meaning INFINITE.
    const auto ms = static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INFINITE - 1));
    switch (::WaitForSingleObject(reinterpret_cast<HANDLE>(wait.object), ms)) {
        case WAIT_OBJECT_0: return true;
        case WAIT_TIMEOUT: return false;
        default: return last_error();
    }
}

}  // namespace platform
