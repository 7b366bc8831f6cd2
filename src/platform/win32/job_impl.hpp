#pragma once
// What a Job holds on Windows. Private to the platform layer (and its white-box tests).

#include "platform/job.hpp"
#include "platform/win32/unique_win_handle.hpp"

namespace platform {

struct Job::Impl {
    // The job object. Its kill-on-close limit ends every process in it when the last handle
    // closes: here, or by the system when this process ends in any way.
    UniqueWinHandle handle;
};

}  // namespace platform
