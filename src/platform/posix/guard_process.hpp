#pragma once
// The owner of a guard process. A guard is the shell's own child (so that it can be tied to the
// shell's life), and it may end long after its Child and its Job are gone; whoever started it
// must still reap it. So a GuardProcess that is destroyed while its guard still runs hands it to
// a process-wide list, which is reaped of finished guards at every spawn and job operation.

#include <sys/types.h>

#include "platform/unique_fd.hpp"

namespace platform::posix {

class GuardProcess {
public:
    GuardProcess() noexcept = default;
    GuardProcess(pid_t pid, UniqueFd pidfd) noexcept : pid_(pid), pidfd_(std::move(pidfd)) {}
    GuardProcess(GuardProcess&& other) noexcept;
    GuardProcess& operator=(GuardProcess&& other) noexcept;
    GuardProcess(const GuardProcess&) = delete;
    GuardProcess& operator=(const GuardProcess&) = delete;
    ~GuardProcess();

    [[nodiscard]] pid_t pid() const noexcept { return pid_; }
    [[nodiscard]] int pidfd() const noexcept { return pidfd_.get(); }

private:
    void release() noexcept;
    pid_t pid_ = -1;
    UniqueFd pidfd_;
};

// Reaps the handed-over guards that have ended.
void reap_finished_guards() noexcept;

}  // namespace platform::posix
