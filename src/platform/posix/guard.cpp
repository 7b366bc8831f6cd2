// The job's guard program; see guard.hpp for the design. It starts the program with the same
// async-signal-safe helpers the shell uses after fork (it needs no more), and then only waits,
// reaps and, when its job ends, kills.

#include "platform/posix/guard.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace platform::posix {
namespace {

// Without a signalfd for SIGCHLD (which an ended child of ours raises; every signal stays
// blocked here), orphans are reaped on this period, so that zombies of the program's tree do not
// pile up under the guard. The program itself is watched through its pidfd.
constexpr int kReapPeriodMs = 200;

// A descriptor that turns readable when a child of ours ends, or -1.
int child_end_signal() noexcept {
    sigset_t child_ended;
    ::sigemptyset(&child_ended);
    ::sigaddset(&child_ended, SIGCHLD);
    return ::signalfd(-1, &child_ended, SFD_CLOEXEC | SFD_NONBLOCK);
}

void drain(int fd) noexcept {
    struct signalfd_siginfo info[8];
    while (::read(fd, info, sizeof info) > 0) {
    }
}

void sleep_ms(long ms) noexcept {
    struct timespec pause {};
    pause.tv_nsec = ms * 1000 * 1000;
    ::nanosleep(&pause, nullptr);
}

[[noreturn]] void report_and_exit(int error) noexcept {
    report_start_failure(kGuardControlFd, error, 1);
}

struct Guard {
    pid_t program = -1;
    int program_pidfd = -1;
    bool program_reaped = false;  // once reaped, its pid may be recycled and must not be signalled
    bool control_open = true;
    bool job_open = true;
    bool armed = false;
    int child_ended = -1;

    void send(GuardMessage::Kind kind, int value = 0) const noexcept {
        if (!control_open) return;
        GuardMessage message;
        message.kind = kind;
        message.value = value;
        send_guard_message(kGuardControlFd, message, -1);
    }

    // Reaps every child that has ended, telling the shell how the program ended; tells whether
    // any child is left.
    bool reap_children() noexcept {
        for (;;) {
            int status = 0;
            const pid_t pid = ::waitpid(-1, &status, WNOHANG);
            if (pid > 0) {
                if (pid == program) {
                    program_reaped = true;
                    send(GuardMessage::exited, status);
                }
                continue;
            }
            if (pid == 0) return true;
            if (errno == EINTR) continue;
            return false;  // ECHILD: none at all
        }
    }

    // Ends the whole tree below the guard and reaps it. Killing a process re-parents its children
    // to us (init of the namespace, or subreaper) before its own death can be reaped, so "waitpid
    // says no children at all" is a reliable end: nothing of the tree can be left elsewhere.
    void kill_all_descendants() noexcept {
        // The init of a PID namespace reaches every other member with kill(-1), without a list
        // that could miss one forked meanwhile.
        const bool namespace_init = ::getpid() == 1;
        for (;;) {
            if (namespace_init) {
                ::kill(-1, SIGKILL);
            } else if (!kill_listed_children() && !program_reaped) {
                // Without the list (it was readable when the job was made) the program itself is
                // the one process we can still name safely.
                ::kill(program, SIGKILL);
            }
            if (!reap_children()) return;
            sleep_ms(5);  // some are still dying, or were just re-parented to us
        }
    }

    // SIGKILLs each child listed in /proc/thread-self/children. They are our own children and
    // not yet reaped, so their pids cannot have been recycled. False if the list is unreadable.
    static bool kill_listed_children() noexcept {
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

    void arm() noexcept {
        armed = true;
        // As the init of a namespace, our end is the tree's end: then a stopped guard, which
        // never reads the job pipe again, still ends the tree when SIGKILL reaches it with the
        // shell's end. Without a namespace that signal would only orphan the tree; there the
        // job pipe alone must do.
        if (::getpid() != 1) return;
        ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0L, 0L, 0L);
        // A shell that died before the prctl sends no signal any more. But its descriptors were
        // released before its children were told of its end, so the job pipe already reports
        // end-of-file, and the next poll acts on it.
    }

    // Until the shell has read the program's pid (from the pidfd, which needs a live or unreaped
    // process), the program must not be reaped.
    void await_hello_seen() noexcept {
        char reply = 0;
        ssize_t got = 0;
        do {
            got = ::recv(kGuardControlFd, &reply, 1, 0);
        } while (got < 0 && errno == EINTR);
        if (got != 1) close_control();
    }

    void close_control() noexcept {
        control_open = false;
        ::close(kGuardControlFd);
    }

    void handle_command() noexcept {
        char command = 0;
        const ssize_t got = ::recv(kGuardControlFd, &command, 1, MSG_DONTWAIT);
        if (got == 1 && command == kAssign) {
            arm();
            send(GuardMessage::assigned);
        } else if (got == 1 && command == kKillTree) {
            kill_all_descendants();
            send(GuardMessage::tree_killed);
        } else if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
            close_control();  // the Child is gone
        }
    }

    [[noreturn]] void serve() noexcept {
        for (;;) {
            struct pollfd watched[4] = {};
            watched[0].fd = job_open ? kGuardJobFd : -1;
            watched[0].events = POLLIN;
            watched[1].fd = control_open ? kGuardControlFd : -1;
            watched[1].events = POLLIN;
            watched[2].fd = program_reaped ? -1 : program_pidfd;
            watched[2].events = POLLIN;
            watched[3].fd = child_ended;
            watched[3].events = POLLIN;
            const int ready = ::poll(watched, 4, child_ended >= 0 ? -1 : kReapPeriodMs);
            if (ready > 0 && watched[3].revents != 0) drain(child_ended);
            const bool has_children = reap_children();
            if (ready < 0) continue;

            // Nobody ever writes to the job pipe, so any event on it (end-of-file, error) means
            // the job is closed.
            if (watched[0].revents != 0) {
                if (armed) {
                    kill_all_descendants();
                    ::_exit(0);
                }
                job_open = false;  // unassigned: the tree is not the job's to end
            }
            if (watched[1].revents != 0) handle_command();
            // The tree is gone and nothing can join it any more: its Child is gone, or its job
            // closed while it was never assigned (an assigned one has left above). With both
            // still there, an empty guard stays, for the Child may still ask it to kill the tree.
            // An exit status already sent stays readable after we are gone.
            if (!has_children && (!control_open || !job_open)) ::_exit(0);
        }
    }
};

}  // namespace

void run_guard(char** argv) noexcept {
    // Every signal stays blocked, as the shell left it around the clone: the guard's life is
    // governed by the job pipe alone. A Ctrl+C on the terminal, a SIGHUP or a polite SIGTERM to
    // the process group must not take the guard away while its program lives on. Only SIGKILL
    // can end it early. Actions go back to default so that an ignored SIGCHLD does not
    // auto-reap the program below.
    reset_signal_actions();

    // The program's exec closes this, which is how the shell learns that the exec succeeded.
    if (::fcntl(kGuardReportFd, F_SETFD, FD_CLOEXEC) != 0) report_and_exit(errno);
    // Needless as the init of a namespace (every orphan in it comes to us anyway), vital without.
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1L, 0L, 0L, 0L) != 0) report_and_exit(errno);

    ExecPlan plan;
    plan.working_dir = argv[1][0] != '\0' ? argv[1] : nullptr;
    plan.program = argv[kGuardFirstProgramArg];
    plan.argv = argv + kGuardFirstProgramArg + 1;
    plan.envp = environ;
    plan.stdout_fd = kGuardStdoutFd;
    plan.stderr_fd = kGuardStderrFd;
    plan.error_fd = kGuardReportFd;
    plan.fd_limit = descriptor_limit();
    plan.new_session = true;

    Guard guard;
    guard.program = ::fork();
    if (guard.program < 0) report_and_exit(errno);
    if (guard.program == 0) exec_prepared(plan);
    // We are the program's parent and have not reaped it, so this pidfd names exactly it.
    guard.program_pidfd = static_cast<int>(::syscall(SYS_pidfd_open, guard.program, 0));
    if (guard.program_pidfd < 0) {
        const int error = errno;
        ::kill(guard.program, SIGKILL);
        ::waitpid(guard.program, nullptr, 0);
        report_and_exit(error);
    }
    // The program has its copies now; ours would keep its pipes open after it ends.
    for (const int handed_on : {0, kGuardStdoutFd, kGuardStderrFd, kGuardReportFd}) {
        ::close(handed_on);
    }

    GuardMessage hello;
    hello.kind = GuardMessage::hello;
    hello.value = guard.program;
    send_guard_message(kGuardControlFd, hello, guard.program_pidfd);
    guard.child_ended = child_end_signal();
    guard.await_hello_seen();
    guard.serve();
}

}  // namespace platform::posix
