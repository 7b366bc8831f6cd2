#pragma once
// What runs in a freshly forked process of the shell, before it execs its program.
//
// The shell is multi-threaded (GTK, the output drains), and fork() copies only the calling
// thread: any lock another thread held stays locked for ever in the copy. So everything here is
// async-signal-safe: raw system calls on values prepared before the fork, fixed buffers on the
// stack, no allocation, no stdio, no exceptions, no locks.

#include <cstddef>

namespace platform::posix {

// Everything exec_prepared needs, built by the parent before it forks.
struct ExecPlan {
    const char* program = nullptr;      // absolute path, never searched for
    char* const* argv = nullptr;        // argv[0] first, null-terminated
    char* const* envp = nullptr;        // the parent's environment at the time of the fork
    const char* working_dir = nullptr;  // null: stay where the parent is
    int stdout_fd = -1;                 // write ends of the output pipes
    int stderr_fd = -1;
    int error_fd = -1;    // O_CLOEXEC write end of the exec-error pipe
    int fd_limit = 1024;  // upper bound for closing when close_range is unavailable
    // Lead a session (and process group) of its own, so that a terminal's Ctrl+C or hang-up
    // reaches only whoever started it, which then ends it in its own order.
    bool new_session = false;
    // Not 0: the pid of the process that forks. The program then gets SIGKILL when the thread
    // that forked it ends (PR_SET_PDEATHSIG), and is not started at all when that process ended
    // before the request took hold.
    int parent = 0;
};

// Sets up standard output and error, closes every other descriptor except standard input,
// changes folder and execs. On any failure it writes errno (an int) to plan.error_fd and exits
// with status 127; the exec closing error_fd is how the parent learns of success.
[[noreturn]] void exec_prepared(const ExecPlan& plan) noexcept;

// Closes every descriptor except those in keep[0..count) (reordered in place; at most a few).
void close_all_except(int* keep, std::size_t count, int fd_limit) noexcept;

// Puts every signal back to its default action. Handlers would not survive exec anyway, but
// "ignored" would (a shell that ignores SIGPIPE must not hand that on to the programs it runs).
void reset_signal_actions() noexcept;

// Unblocks every signal; the parent blocks them all around fork (see spawn).
void unblock_all_signals() noexcept;

// The soft limit on descriptors, as the bound for closing them one by one where close_range is
// unavailable.
[[nodiscard]] int descriptor_limit() noexcept;

// write() until all of `size` bytes are out; false on error.
bool write_all(int fd, const void* data, std::size_t size) noexcept;

}  // namespace platform::posix
