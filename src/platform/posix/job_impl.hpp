#pragma once
// What a Job holds on POSIX. Private to the platform layer (and its white-box tests).

#include <cstdint>

#include "platform/job.hpp"
#include "platform/unique_fd.hpp"

namespace platform {

struct Job::Impl {
    // The job handle: the only write end of the job pipe. Nobody ever writes to it; closing it
    // (here, or by the kernel when this process dies) is what every guard waits for.
    UniqueFd handle;
    // The read end, handed to each guard at spawn.
    UniqueFd watch;
    // Tells apart the jobs of this process, so assign can refuse a child of another job.
    std::uint64_t serial = 0;
};

}  // namespace platform
