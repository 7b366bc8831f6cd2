#pragma once
// A kill-on-close job: a group of processes that ends together with the job.
//
// Closing the job (destroying it), or the end of this process in any way, SIGKILL and crashes
// included, ends every process assigned to it together with all of their descendants, also
// those that called setsid() or double-forked.

#include <memory>
#include <string>

#include "platform/result.hpp"

namespace platform {

class Child;

struct JobError {
    // `create`: the job could not be made at all; `configure`: it was made but its
    // kill-on-close limit could not be set up (the partly made job is already released).
    enum class Stage { create, configure };
    Stage stage;
    Error error;
};

// How firmly the system holds a job together. On Windows a job object always; on Linux it
// depends on what the system allows (see posix/guard.hpp), so a caller may want to log it once.
struct JobEnforcement {
    // True when the kernel itself ends the job's trees however their owner ends, SIGKILL
    // included, and whatever happens to the job's helper processes. False for the fallback,
    // which relies on a helper process staying alive and unstopped.
    bool by_kernel = false;
    // For the log, in Chinese: what holds the job together, and for the fallback why.
    std::string description;
};

class Job {
public:
    [[nodiscard]] static Result<Job, JobError> create();

    Job(Job&&) noexcept;
    Job& operator=(Job&&) noexcept;
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    // Closes the job: every assigned process and its descendants are ended.
    ~Job();

    // Makes `child` a member. On POSIX the child must have been spawned with this job in its
    // LaunchOptions; on Windows a child spawned so is resumed here, also when joining failed. On
    // failure the child runs on outside any job.
    // On Linux the job's helper for `child` is tied to the thread that called spawn: spawn from
    // a thread that lives as long as the job (the main thread).
    [[nodiscard]] Result<void> assign(const Child& child);

    [[nodiscard]] const JobEnforcement& enforcement() const noexcept;

    struct Impl;
    [[nodiscard]] Impl& impl() const noexcept { return *impl_; }

private:
    explicit Job(std::unique_ptr<Impl> impl) noexcept;
    std::unique_ptr<Impl> impl_;
};

namespace testing {
// A seam for tests: makes the next job operations fail at the chosen step. Never set by the
// product itself. `no_kernel_enforcement`: jobs made meanwhile are the fallback a system that
// allows no namespace gets (Linux only).
enum class JobFault { none, create, configure, assign, no_kernel_enforcement };
void inject_job_fault(JobFault fault) noexcept;
}  // namespace testing

}  // namespace platform
