#pragma once
// What a Job holds on POSIX. Private to the platform layer (and its white-box tests).

#include <cstdint>
#include <string>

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
    // The guard program, found beside the running executable.
    std::string guard_program;
    // The namespaces each guard is cloned into (0: none, the fallback), and the lines that map
    // the user to itself when that includes a user namespace.
    unsigned long clone_flags = 0;
    std::string uid_map;
    std::string gid_map;
    JobEnforcement enforcement;
};

}  // namespace platform
