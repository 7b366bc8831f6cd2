// Job: a Windows job object with JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE. Processes that members start
// are members too, so the whole tree ends with the job.

#include <windows.h>

#include "platform/job.hpp"
#include "platform/job_fault.hpp"
#include "platform/win32/child_impl.hpp"
#include "platform/win32/error.hpp"
#include "platform/win32/job_impl.hpp"

namespace platform {
namespace {

// The size the system checks for this information class on 64-bit Windows.
static_assert(sizeof(JOBOBJECT_EXTENDED_LIMIT_INFORMATION) == 144);

// The fault seam's failures look like what a locked-down system would say.
Error injected_failure() { return win32::windows_error(ERROR_ACCESS_DENIED); }

}  // namespace

Job::Job(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}
Job::Job(Job&&) noexcept = default;
Job& Job::operator=(Job&&) noexcept = default;
// Closing our handle is the whole of closing the job: the system ends every member.
Job::~Job() = default;

Result<Job, JobError> Job::create() {
    using testing::JobFault;
    const JobFault fault = testing::current_job_fault();
    if (fault == JobFault::create) return JobError{JobError::Stage::create, injected_failure()};

    // Unnamed, so no other program can open it; default security, not inheritable.
    auto impl = std::make_unique<Impl>();
    impl->handle.reset(::CreateJobObjectW(nullptr, nullptr));
    if (!impl->handle) return JobError{JobError::Stage::create, last_error()};

    // On failure `impl` goes out of scope here and the job handle is closed with it.
    if (fault == JobFault::configure) return JobError{JobError::Stage::configure, injected_failure()};
    // Everything else zero: no other limit applies to the back-end.
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(impl->handle.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        return JobError{JobError::Stage::configure, last_error()};
    }
    return Job(std::move(impl));
}

namespace {

Result<void> join(const Job::Impl* job, const Child::Impl& child) {
    if (testing::current_job_fault() == testing::JobFault::assign) return injected_failure();
    if (job == nullptr || !job->handle || !child.process) return win32::windows_error(ERROR_INVALID_HANDLE);
    if (!::AssignProcessToJobObject(job->handle.get(), child.process.get())) return last_error();
    return {};
}

}  // namespace

Result<void> Job::assign(const Child& child) {
    Child::Impl& member = child.impl();
    const Result<void> joined = join(impl_.get(), member);
    // A program started for this job has waited suspended until now. It runs whatever the
    // outcome: inside the job, or outside any job when joining failed.
    const Result<void> resumed = win32::resume(member);
    if (!joined) return joined;
    return resumed;
}

const JobEnforcement& Job::enforcement() const noexcept {
    static const JobEnforcement job_object{true, "作业对象 (内核强制)"};
    return job_object;
}

}  // namespace platform
