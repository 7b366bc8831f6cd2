#pragma once
// The job's guard: a small program of its own (job-guard, installed beside the executable that
// uses jobs) that stands between the shell and a program started under a job.
//
// Linux has no kill-on-close job, so we build one, and let the kernel enforce as much of it as
// the system allows:
// - The shell starts the guard as its direct child. Where the system lets us make one, the guard
//   is the init process of a PID namespace of its own (made directly with privileges, else inside
//   a user namespace that maps the user to itself), with a mount namespace in which it mounts the
//   namespace's own /proc, so that the program finds itself under its own pid there. Where that
//   whole cannot be made, no namespace at all (a program that reads another process as itself is
//   worse off than one without the kernel's help). The kernel kills every process of a PID
//   namespace when its init ends, however it ends, and no member can signal its init: so the
//   program's tree, also what called setsid() or double-forked, cannot outlive the guard, and the
//   program cannot kill the guard to escape.
// - Once its program is assigned to the job, a guard in a namespace asks for SIGKILL when the
//   shell's thread that started it ends (PR_SET_PDEATHSIG), which also reaches a stopped guard.
//   (Without a namespace that signal would only orphan the tree, so the fallback goes without.)
// - It watches the read end of the job pipe; the shell keeps the only write end (the job handle).
//   When that pipe reports end-of-file, because the job was closed or because the shell died in
//   any way, a guard whose program was assigned SIGKILLs all its descendants and exits.
// Without a namespace (the fallback), the guard is a child subreaper instead, which keeps every
// orphan of the tree in its care; then the job depends on the guard staying alive, as it always
// did before the kernel took part.
//
// An unassigned guard never ends its tree: when its job closes or its Child is destroyed it stays
// on only as its program's parent and the reaper of the tree, and leaves once the tree is empty
// (in a namespace its leaving would end the tree).
//
// The control socket (SOCK_SEQPACKET: one record a message) links the guard to the Child:
//   guard -> shell: GuardMessage records only, so a status can never be taken for an answer:
//                   hello first (with the program's pidfd attached when error == 0), then
//                   `assigned` and `tree_killed` as answers, and `exited` with the program's wait
//                   status once the guard has reaped it, whenever that happens.
//   shell -> guard: one byte a command: kHelloSeen (the shell has read the program's pid and the
//                   guard may reap it from now on), kAssign, kKillTree.
// End-of-file on the socket means the Child was destroyed.

#include <cstdint>

#include "platform/posix/after_fork.hpp"

namespace platform::posix {

// The guard's file name, looked for beside the running executable.
inline constexpr char kGuardProgramName[] = "job-guard";

// Where the guard finds what the shell hands it (descriptors 1 and 2 are not open in it: it has
// nothing to say, and must not hold the shell's output open after the shell ends).
inline constexpr int kGuardControlFd = 3;
inline constexpr int kGuardJobFd = 4;     // read end of the job pipe
inline constexpr int kGuardStdoutFd = 5;  // write ends of the program's output pipes
inline constexpr int kGuardStderrFd = 6;
inline constexpr int kGuardReportFd = 7;  // write end of the program's exec-error pipe
inline constexpr int kGuardFdCount = 5;   // kGuardControlFd .. kGuardReportFd

// The guard's command line: job-guard WORKING_DIR PROGRAM ARGV0 [ARGS...] (WORKING_DIR empty:
// stay where the shell is).
inline constexpr int kGuardFirstProgramArg = 2;

inline constexpr char kHelloSeen = 'S';
inline constexpr char kAssign = 'A';
inline constexpr char kKillTree = 'K';

struct GuardMessage {
    enum Kind : std::int32_t { hello = 1, assigned, tree_killed, exited };
    std::int32_t kind = 0;
    // hello: the program's pid as the guard sees it; exited: the wait status.
    std::int32_t value = 0;
    // hello: errno of a failure to start the guard or the program's process (then no pidfd).
    std::int32_t error = 0;
};

// Sends one message, with `fd` attached when it is not negative. Async-signal-safe; a reader that
// is gone costs no SIGPIPE.
void send_guard_message(int control_fd, const GuardMessage& message, int fd) noexcept;

// Tells the shell, in place of the hello, why there is no program; then exits with `status`.
[[noreturn]] void report_start_failure(int control_fd, int error, int status) noexcept;

// How the shell starts a guard.
struct GuardLaunch {
    const char* guard_program = nullptr;  // absolute path of job-guard
    char* const* argv = nullptr;          // its command line (see above)
    char* const* envp = nullptr;
    // Inside a new user namespace: the lines for /proc/self/uid_map and gid_map; else null.
    const char* uid_map = nullptr;
    const char* gid_map = nullptr;
    // Init of new PID and mount namespaces: mount their own /proc before the exec.
    bool own_proc = false;
    // The descriptors to hand on, in the order kGuardControlFd .. kGuardReportFd.
    int fds[kGuardFdCount] = {-1, -1, -1, -1, -1};
    int fd_limit = 1024;  // upper bound for closing when close_range is unavailable
};

// Runs in the process the shell just cloned (async-signal-safe from here on): completes the user
// namespace if there is one, mounts the namespace's /proc if asked to, puts the descriptors in
// their places and execs the guard. On failure it sends a hello with the errno on the control
// socket and exits.
[[noreturn]] void exec_guard(const GuardLaunch& launch) noexcept;

// The body of the guard program, given its command line (see above).
[[noreturn]] void run_guard(char** argv) noexcept;

}  // namespace platform::posix
