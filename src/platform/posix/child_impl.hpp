#pragma once
// What a Child holds on POSIX. Private to the platform layer (and its white-box tests).

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <mutex>

#include "platform/posix/output_drain.hpp"
#include "platform/process.hpp"
#include "platform/unique_fd.hpp"

namespace platform {

struct Child::Impl {
    Impl(pid_t pid_, UniqueFd pidfd_, UniqueFd out, UniqueFd err) noexcept
        : pid(pid_), pidfd(std::move(pidfd_)), output(std::move(out), std::move(err)) {}

    pid_t pid;
    // Names exactly our process, even after it ended and its pid went to someone else.
    UniqueFd pidfd;
    // The control socket to the program's guard when it was started under a job; invalid
    // otherwise, and then the program is our own direct child.
    UniqueFd guard;
    // Which job the guard serves (Job::Impl::serial); 0 without a job.
    std::uint64_t job_serial = 0;
    // One request to the guard at a time: assign and kill_tree may come from different threads.
    std::mutex guard_mutex;
    // Declared last so it is destroyed first: its thread stops before anything else goes.
    posix::OutputDrain output;

    // Sends one command byte to the guard and waits up to `timeout` for the expected answer.
    [[nodiscard]] Result<void> ask_guard(char command, char answer,
                                         std::chrono::milliseconds timeout);
};

}  // namespace platform
