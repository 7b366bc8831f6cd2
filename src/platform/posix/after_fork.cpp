// Async-signal-safe helpers for the time between fork and exec; see after_fork.hpp.

#include "platform/posix/after_fork.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace platform::posix {
namespace {

// Moves a descriptor that sits on 0, 1 or 2 above them, so that the dup2 calls that set up the
// standard streams cannot overwrite it (possible when the parent runs with a standard stream
// closed and pipe2 handed out that number).
int lift_above_stdio(int fd) noexcept {
    if (fd < 0 || fd > 2) return fd;
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

[[noreturn]] void fail(int error_fd, int error) noexcept {
    write_all(error_fd, &error, sizeof error);
    ::_exit(127);
}

// execve reports a folder as EACCES, which reads like a permission problem; a person looking
// at the log is better served by "Is a directory".
int refine_exec_error(const char* program, int error) noexcept {
    if (error != EACCES) return error;
    struct stat info {};
    if (::stat(program, &info) == 0 && S_ISDIR(info.st_mode)) return EISDIR;
    return error;
}

}  // namespace

int descriptor_limit() noexcept {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 65536;
    return limit.rlim_cur > static_cast<rlim_t>(INT_MAX) ? INT_MAX
                                                         : static_cast<int>(limit.rlim_cur);
}

bool write_all(int fd, const void* data, std::size_t size) noexcept {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

void reset_signal_actions() noexcept {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    ::sigemptyset(&action.sa_mask);
    // SIGKILL, SIGSTOP and the C library's internal signals refuse; that is fine.
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &action, nullptr);
}

void unblock_all_signals() noexcept {
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

void close_all_except(int* keep, std::size_t count, int fd_limit) noexcept {
    // Insertion sort: a handful of entries, and no library call that might allocate.
    for (std::size_t i = 1; i < count; ++i) {
        for (std::size_t j = i; j > 0 && keep[j - 1] > keep[j]; --j) {
            const int t = keep[j];
            keep[j] = keep[j - 1];
            keep[j - 1] = t;
        }
    }
    int next = 0;  // lowest descriptor not yet dealt with
    for (std::size_t i = 0; i <= count; ++i) {
        const bool last = i == count;
        if (!last && keep[i] < next) continue;  // duplicates and negatives
        const int stop = last ? -1 : keep[i];   // close [next, stop), or [next, ∞) at the end
        if (last || stop > next) {
            const unsigned int high = last ? ~0U : static_cast<unsigned int>(stop - 1);
            if (::close_range(static_cast<unsigned int>(next), high, 0) != 0) {
                // Kernels before 5.9 (or a seccomp filter) refuse close_range: close one by one.
                const int end = last ? fd_limit : stop;
                for (int fd = next; fd < end; ++fd) ::close(fd);
            }
        }
        if (!last) next = keep[i] + 1;
    }
}

void exec_prepared(const ExecPlan& plan) noexcept {
    reset_signal_actions();
    unblock_all_signals();

    const int stdin_was_ours = plan.stdout_fd == 0 || plan.stderr_fd == 0 || plan.error_fd == 0;
    int error_fd = lift_above_stdio(plan.error_fd);
    const int out = lift_above_stdio(plan.stdout_fd);
    const int err = lift_above_stdio(plan.stderr_fd);
    if (error_fd < 0) ::_exit(127);  // nothing to report through; the parent sees a plain exit
    if (out < 0 || err < 0) fail(error_fd, errno);
    // Descriptor 0 held one of our pipe ends only because the parent had no standard input;
    // the program gets none either.
    if (stdin_was_ours) ::close(0);
    // dup2 clears O_CLOEXEC on the copy, which is exactly what the program needs.
    if (::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) fail(error_fd, errno);

    // The program inherits standard input, output and error and nothing else: not the job's
    // pipe, not another child's pipes, not a descriptor some library opened without O_CLOEXEC.
    // The error pipe stays until exec, which closes it (O_CLOEXEC).
    int keep[] = {0, 1, 2, error_fd};
    close_all_except(keep, sizeof keep / sizeof keep[0], plan.fd_limit);

    if (plan.new_session && ::setsid() < 0) fail(error_fd, errno);
    if (plan.parent != 0) {
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL, 0L, 0L, 0L) != 0) fail(error_fd, errno);
        // A parent that died before the prctl sends nothing any more; we would be orphaned
        // before the program even began.
        if (::getppid() != plan.parent) ::_exit(127);
    }
    if (plan.working_dir != nullptr && ::chdir(plan.working_dir) != 0) fail(error_fd, errno);
    ::execve(plan.program, plan.argv, plan.envp);
    fail(error_fd, refine_exec_error(plan.program, errno));
}

}  // namespace platform::posix
