#pragma once
// What a Child holds on POSIX. Private to the platform layer (and its white-box tests).

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/posix/guard.hpp"
#include "platform/posix/guard_process.hpp"
#include "platform/posix/output_drain.hpp"
#include "platform/process.hpp"
#include "platform/unique_fd.hpp"

namespace platform {

struct Child::Impl {
    Impl(pid_t pid_, UniqueFd pidfd_, UniqueFd out, UniqueFd err) noexcept
        : pid(pid_), pidfd(std::move(pidfd_)), output(std::move(out), std::move(err)) {}

    // As this process sees it (a guard in a namespace of its own sees another number).
    pid_t pid;
    // As the process sees itself (its guard's hello); 0: as `pid`.
    pid_t own_pid = 0;
    // Names exactly our process, even after it ended and its pid went to someone else.
    UniqueFd pidfd;
    // The control socket to the program's guard when it was started under a job; invalid
    // otherwise, and then the program is our own direct child.
    UniqueFd guard;
    // The guard itself, our direct child; reaped once it ends (see guard_process.hpp).
    posix::GuardProcess guard_process;
    // The guard is the init of the program's PID namespace: its end is the whole tree's.
    bool guard_is_namespace_init = false;
    // Which job the guard serves (Job::Impl::serial); 0 without a job.
    std::uint64_t job_serial = 0;
    // One conversation with the guard at a time (assign, kill_tree and exit_status may come from
    // different threads); also guards `ended`.
    std::mutex mutex;
    // How the program ended, once known: reported by its guard, or read when it was reaped.
    std::optional<ExitStatus> ended;
    // Declared last so it is destroyed first: its thread stops before anything else goes.
    posix::OutputDrain output;

    // Sends one command byte to the guard and waits up to `timeout` for the expected answer,
    // keeping an exit status that arrives meanwhile.
    [[nodiscard]] Result<void> ask_guard(char command, posix::GuardMessage::Kind answer,
                                         std::chrono::milliseconds timeout);

    // Sends one command byte to the guard without waiting for its answer.
    [[nodiscard]] Result<void> tell_guard(char command);
    // Reads what the guard has sent, without waiting: whether `answer` was among it (an exit
    // status is kept on the way). The error says the guard is gone or cannot be heard.
    [[nodiscard]] Result<bool> guard_answered(posix::GuardMessage::Kind answer);

    [[nodiscard]] Result<ExitStatus> exit_status();
    [[nodiscard]] std::optional<IoWait> exit_report();

    // Reaps our own direct child if it has ended, keeping its status. (A guarded program is its
    // guard's to reap.)
    void reap_direct_child();

private:
    using Deadline = std::chrono::steady_clock::time_point;
    // The guard's next message; an exit status is kept on the way. Called with `mutex` held.
    [[nodiscard]] Result<posix::GuardMessage> next_guard_message(Deadline deadline);
    [[nodiscard]] Result<ExitStatus> direct_exit_status();
    // Called with `mutex` held.
    [[nodiscard]] Result<void> send_to_guard(char command);
};

}  // namespace platform
