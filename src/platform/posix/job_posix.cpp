// Job: the kill-on-close job on Linux, made of a pipe and one guard process per program (see
// guard.hpp for how the guards and the kernel end the tree).

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "platform/job.hpp"
#include "platform/job_fault.hpp"
#include "platform/posix/child_impl.hpp"
#include "platform/posix/guard.hpp"
#include "platform/posix/guard_namespace.hpp"
#include "platform/posix/guard_process.hpp"
#include "platform/posix/job_impl.hpp"
#include "platform/posix/pidfd.hpp"

namespace platform {
namespace {

// A guard answers at once unless the system is badly overloaded.
constexpr std::chrono::milliseconds kAssignTimeout{2000};

// The fault seam's failures look like what a locked-down system would say.
Error injected_failure() { return error_from_errno(EPERM); }

// What every guard will rely on; better to find out now, while the caller can still go on
// without a job, than in a guard that has no way left to report it.
Result<void> check_guard_support() {
    int subreaper = 0;
    if (::prctl(PR_GET_CHILD_SUBREAPER, &subreaper, 0L, 0L, 0L) != 0) return last_error();
    const UniqueFd self(posix::open_pidfd(::getpid()));
    if (!self) return last_error();
    // Without a namespace, the guard's only way to list its children; missing unless the kernel
    // was built with it.
    const UniqueFd children(::open("/proc/thread-self/children", O_RDONLY | O_CLOEXEC));
    if (!children) return last_error();
    return {};
}

// The guard program beside the running executable (the real file: /proc/self/exe sees through
// links to it).
Result<std::string> find_guard_program() {
    std::error_code failure;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", failure);
    if (failure) {
        const Error why = error_from_errno(failure.value());
        return Error{why.code, "无法确定本程序的位置: " + why.message};
    }
    const std::filesystem::path guard = self.parent_path() / posix::kGuardProgramName;
    struct stat info {};
    int error = 0;
    if (::stat(guard.c_str(), &info) != 0) {
        error = errno;
    } else if (!S_ISREG(info.st_mode)) {
        error = EISDIR;
    } else if (::access(guard.c_str(), X_OK) != 0) {
        error = errno;
    }
    if (error != 0) {
        return Error{error, "找不到作业守护程序 " + guard.string() + ": " +
                                error_from_errno(error).message};
    }
    return guard.string();
}

}  // namespace

Job::Job(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}
Job::Job(Job&&) noexcept = default;
Job& Job::operator=(Job&&) noexcept = default;

// Closing the write end is the whole of closing the job: every guard sees end-of-file and acts.
Job::~Job() {
    impl_.reset();
    posix::reap_finished_guards();
}

Result<Job, JobError> Job::create() {
    using testing::JobFault;
    const JobFault fault = testing::current_job_fault();
    if (fault == JobFault::create) return JobError{JobError::Stage::create, injected_failure()};
    posix::reap_finished_guards();

    // Without its guard program there is no job to be had here at all.
    Result<std::string> guard = find_guard_program();
    if (!guard) return JobError{JobError::Stage::create, guard.error()};

    int ends[2];
    // O_CLOEXEC on both ends: no program we or anyone in this process starts may hold the
    // write end, or the job could never close.
    if (::pipe2(ends, O_CLOEXEC) != 0) return JobError{JobError::Stage::create, last_error()};
    auto impl = std::make_unique<Impl>();
    impl->watch.reset(ends[0]);
    impl->handle.reset(ends[1]);
    static std::atomic<std::uint64_t> next_serial{1};
    impl->serial = next_serial.fetch_add(1);
    impl->guard_program = std::move(guard.value());

    // On failure `impl` goes out of scope here and the pipe is released with it.
    if (fault == JobFault::configure) {
        return JobError{JobError::Stage::configure, injected_failure()};
    }
    if (Result<void> supported = check_guard_support(); !supported) {
        return JobError{JobError::Stage::configure, supported.error()};
    }
    const posix::GuardNamespaces& namespaces =
        posix::guard_namespaces(fault != JobFault::no_kernel_enforcement);
    impl->clone_flags = namespaces.clone_flags;
    impl->uid_map = namespaces.uid_map;
    impl->gid_map = namespaces.gid_map;
    impl->enforcement = namespaces.enforcement;
    return Job(std::move(impl));
}

Result<void> Job::assign(const Child& child) {
    if (testing::current_job_fault() == testing::JobFault::assign) return injected_failure();
    Child::Impl& member = child.impl();
    // Linux cannot adopt a running process into a tree it did not start: only a program this
    // job's guard started can join.
    if (!impl_ || !member.guard || member.job_serial != impl_->serial) {
        return error_from_errno(EINVAL);
    }
    return member.ask_guard(posix::kAssign, posix::GuardMessage::assigned, kAssignTimeout);
}

const JobEnforcement& Job::enforcement() const noexcept {
    static const JobEnforcement none{};
    return impl_ ? impl_->enforcement : none;
}

}  // namespace platform
