// The job's guard process; see guard.hpp for the design. Everything here runs after fork() in a
// copy of the multi-threaded shell, so it sticks to async-signal-safe system calls.

#include "platform/posix/guard.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::posix {
namespace {

// Orphans are reaped on this period even when nothing else happens, so that zombies of the
// program's tree do not pile up under the guard.
constexpr int kReapPeriodMs = 200;

void send_hello(int control_fd, GuardHello hello, int pidfd) noexcept {
    struct iovec data {};
    data.iov_base = &hello;
    data.iov_len = sizeof hello;
    struct msghdr message {};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (pidfd >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        struct cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &pidfd, sizeof(int));
    }
    // MSG_NOSIGNAL: a shell that is already gone must not cost us a SIGPIPE.
    while (::sendmsg(control_fd, &message, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

[[noreturn]] void report_and_exit(int control_fd, int error) noexcept {
    GuardHello hello;
    hello.error = error;
    send_hello(control_fd, hello, -1);
    ::_exit(1);
}

void sleep_ms(long ms) noexcept {
    struct timespec pause {};
    pause.tv_nsec = ms * 1000 * 1000;
    ::nanosleep(&pause, nullptr);
}

// What the guard knows of the program it forked.
struct Program {
    pid_t pid = -1;
    bool reaped = false;  // once reaped, its pid may be recycled and must not be signalled
};

// Reaps every child that has ended; tells whether any child is left.
bool reap_children(Program& program) noexcept {
    for (;;) {
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, WNOHANG);
        if (pid > 0) {
            if (pid == program.pid) program.reaped = true;
            continue;
        }
        if (pid == 0) return true;
        if (errno == EINTR) continue;
        return false;  // ECHILD: none at all
    }
}

// SIGKILLs each child listed in /proc/thread-self/children. They are our own children and not yet
// reaped, so their pids cannot have been recycled. Returns false if the list could not be read.
bool kill_listed_children() noexcept {
    const int fd = ::open("/proc/thread-self/children", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[4096];
    long pid = 0;
    bool in_number = false;
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        for (ssize_t i = 0; i < got; ++i) {
            const char c = buffer[i];
            if (c >= '0' && c <= '9') {
                pid = pid * 10 + (c - '0');
                in_number = true;
            } else if (in_number) {
                ::kill(static_cast<pid_t>(pid), SIGKILL);
                pid = 0;
                in_number = false;
            }
        }
    }
    if (in_number) ::kill(static_cast<pid_t>(pid), SIGKILL);
    ::close(fd);
    return true;
}

// Ends the whole tree below the guard. Killing a process re-parents its children to us (we are
// a subreaper) before its own death can be reaped, so "waitpid says no children at all" is a
// reliable end: nothing of the tree can be left anywhere else.
void kill_all_descendants(Program& program) noexcept {
    for (;;) {
        // Without the list (it was readable when the job was made) the program itself is the
        // one process we can still name safely.
        if (!kill_listed_children() && !program.reaped) ::kill(program.pid, SIGKILL);
        if (!reap_children(program)) return;
        sleep_ms(5);  // some are still dying, or were just re-parented to us
    }
}

void answer(int control_fd, char reply) noexcept {
    while (::send(control_fd, &reply, 1, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

[[noreturn]] void run_guard(const GuardPlan& plan) noexcept {
    // Every signal stays blocked, as the shell left it around fork: the guard's life is governed
    // by the job pipe alone. A Ctrl+C on the terminal, a SIGHUP or a polite SIGTERM to the
    // process group must not take the guard away while its program lives on; the shell's own
    // death reaches it through the pipe. Only SIGKILL can end it early. Actions go back to
    // default so that a SIGCHLD the shell ignores does not auto-reap the program below.
    reset_signal_actions();

    const int control_fd = plan.control_fd;
    const int job_fd = plan.job_fd;
    // Standard input and the program's pipe ends are held only until the program is forked;
    // everything else goes now, above all the job pipe's write end: if a guard kept a copy,
    // end-of-file could never arrive.
    const ExecPlan& handed = plan.program;
    int keep[] = {0, handed.stdout_fd, handed.stderr_fd, handed.error_fd, job_fd, control_fd};
    close_all_except(keep, sizeof keep / sizeof keep[0], plan.program.fd_limit);

    if (::prctl(PR_SET_CHILD_SUBREAPER, 1L, 0L, 0L, 0L) != 0) report_and_exit(control_fd, errno);

    Program program;
    program.pid = ::_Fork();
    if (program.pid < 0) report_and_exit(control_fd, errno);
    if (program.pid == 0) {
        ::close(job_fd);
        ::close(control_fd);
        exec_prepared(plan.program);
    }
    // We are the program's parent and have not reaped it, so this pidfd names exactly it.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, program.pid, 0));
    if (pidfd < 0) {
        const int error = errno;
        ::kill(program.pid, SIGKILL);
        ::waitpid(program.pid, nullptr, 0);
        report_and_exit(control_fd, error);
    }
    // The program has its copies now; ours would keep its pipes open after it ends.
    const int handed_on[] = {0, handed.stdout_fd, handed.stderr_fd, handed.error_fd};
    for (int i = 0; i < 4; ++i) {
        bool seen = false;
        for (int j = 0; j < i; ++j) seen = seen || handed_on[j] == handed_on[i];
        if (!seen && handed_on[i] != job_fd && handed_on[i] != control_fd) ::close(handed_on[i]);
    }

    GuardHello hello;
    hello.pid = program.pid;
    send_hello(control_fd, hello, pidfd);
    ::close(pidfd);

    bool armed = false;
    bool control_open = true;
    for (;;) {
        struct pollfd watched[2] = {};
        watched[0].fd = job_fd;
        watched[0].events = POLLIN;
        watched[1].fd = control_open ? control_fd : -1;
        watched[1].events = POLLIN;
        const int ready = ::poll(watched, 2, kReapPeriodMs);
        const bool has_children = reap_children(program);
        if (ready < 0) continue;

        // Nobody ever writes to the job pipe, so any event on it (end-of-file, error) means the
        // job is closed.
        if (watched[0].revents != 0) {
            if (armed) kill_all_descendants(program);
            ::_exit(0);
        }
        if (watched[1].revents != 0) {
            char command = 0;
            const ssize_t got = ::recv(control_fd, &command, 1, 0);
            if (got == 1 && command == kAssign) {
                armed = true;
                answer(control_fd, kAssigned);
            } else if (got == 1 && command == kKillTree) {
                kill_all_descendants(program);
                answer(control_fd, kTreeKilled);
            } else if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
                control_open = false;
                ::close(control_fd);
                if (!armed) ::_exit(0);
            }
        }
        // Assigned, but the Child is gone and so is the whole tree: nothing can ever join it
        // again, so there is nothing left to guard.
        if (!control_open && !has_children) ::_exit(0);
    }
}

}  // namespace

void start_guard(const GuardPlan& plan) noexcept {
    const pid_t guard = ::_Fork();
    if (guard < 0) report_and_exit(plan.control_fd, errno);
    if (guard == 0) run_guard(plan);
    ::_exit(0);
}

}  // namespace platform::posix
