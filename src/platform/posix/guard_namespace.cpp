// Finding out which namespaces this system lets us give a job's guards.

#include "platform/posix/guard_namespace.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/posix/after_fork.hpp"
#include "platform/posix/signals_blocked.hpp"
#include "platform/result.hpp"

namespace platform::posix {
namespace {

bool write_file(const char* path, const char* text) noexcept {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = write_all(fd, text, std::strlen(text));
    const int error = errno;
    ::close(fd);
    errno = error;
    return written;
}

// 0 when a child can be cloned into these namespaces and do there what a guard does first (map
// the user to itself with a user namespace, mount its own /proc); else the errno of the refusal.
int try_namespaces(const GuardNamespaces& candidate) {
    const char* uid_map = candidate.uid_map.empty() ? nullptr : candidate.uid_map.c_str();
    const char* gid_map = candidate.gid_map.c_str();
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return errno;
    pid_t pid = -1;
    int clone_error = 0;
    {
        SignalsBlockedForFork blocked;
        pid = clone_process(candidate.clone_flags);
        if (pid == 0) {
            int error = 0;
            if (uid_map != nullptr && !map_user_to_itself(uid_map, gid_map)) {
                error = errno;
            } else if (!mount_own_proc()) {
                error = errno;
            }
            write_all(report[1], &error, sizeof error);
            ::_exit(0);
        }
        clone_error = errno;
    }
    ::close(report[1]);
    int error = clone_error;
    if (pid > 0) {
        error = EPROTO;  // the child died without a word
        while (::read(report[0], &error, sizeof error) < 0 && errno == EINTR) {
        }
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    ::close(report[0]);
    return error;
}

GuardNamespaces fallback(int refusal) {
    GuardNamespaces none;
    none.enforcement.by_kernel = false;
    none.enforcement.description =
        "仅靠守护进程 (系统不允许创建带独立 /proc 的 PID 命名空间: " + error_from_errno(refusal).message +
        "; 守护进程被单独结束或暂停时, 后端进程树可能残留)";
    return none;
}

GuardNamespaces probe() {
    // Directly where we may (root, or CAP_SYS_ADMIN): the program keeps its user as it is.
    GuardNamespaces pid_only;
    pid_only.clone_flags = CLONE_NEWPID | CLONE_NEWNS;
    pid_only.enforcement = {true, "内核强制 (PID 命名空间)"};
    if (try_namespaces(pid_only) == 0) return pid_only;

    GuardNamespaces with_user;
    with_user.clone_flags = CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNS;
    with_user.uid_map = std::to_string(::geteuid()) + " " + std::to_string(::geteuid()) + " 1";
    with_user.gid_map = std::to_string(::getegid()) + " " + std::to_string(::getegid()) + " 1";
    with_user.enforcement = {true, "内核强制 (用户与 PID 命名空间)"};
    const int refusal = try_namespaces(with_user);
    if (refusal == 0) return with_user;
    return fallback(refusal);
}

}  // namespace

pid_t clone_process(unsigned long flags) noexcept {
    // The raw system call: glibc's clone() wants a stack of its own, and fork() knows no flags.
    return static_cast<pid_t>(
        ::syscall(SYS_clone, flags | SIGCHLD, nullptr, nullptr, nullptr, nullptr));
}

bool map_user_to_itself(const char* uid_map, const char* gid_map) noexcept {
    return write_file("/proc/self/setgroups", "deny") && write_file("/proc/self/uid_map", uid_map) &&
           write_file("/proc/self/gid_map", gid_map);
}

bool mount_own_proc() noexcept {
    // Our mounts must not reach the system's namespace; but mounts the system makes later (a USB
    // stick the back-end exports to) should still reach ours, so slave rather than private.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0) return false;
    return ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0;
}

const GuardNamespaces& guard_namespaces(bool allow) {
    static std::once_flag probed;
    static GuardNamespaces found;
    if (!allow) {
        static const GuardNamespaces refused = fallback(EPERM);
        return refused;
    }
    std::call_once(probed, [] { found = probe(); });
    return found;
}

}  // namespace platform::posix
