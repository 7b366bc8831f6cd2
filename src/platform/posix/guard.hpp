#pragma once
// The job's guard: the process that stands between the shell and a program started under a job.
//
// Linux has no kill-on-close job, so we build one. A guard is the program's parent and a child
// subreaper, so the program and every descendant it leaves behind (also after setsid() or a
// double fork) stay in its care. It watches the read end of the job pipe; the shell keeps the
// only write end (the job handle). When that pipe reports end-of-file, because the job was closed
// or because the shell died in any way (the kernel closes a dead process's descriptors, SIGKILL
// included), a guard whose program was assigned to the job SIGKILLs all its descendants and
// exits; a guard whose program was never assigned just exits and leaves the program running.
// PR_SET_PDEATHSIG cannot replace this: it reaches only the direct child, and fires when the
// forking *thread* ends rather than the process.
//
// A control socket links the guard to the Child in the shell:
//   guard -> shell, once:   Hello, with the program's pidfd attached (SCM_RIGHTS) when error==0
//   shell -> guard:         kAssign   -> answered kAssigned  (the job now covers the tree)
//                           kKillTree -> answered kTreeKilled (every descendant is gone)
// End-of-file on the socket means the Child was destroyed: an unassigned guard then exits (no
// one can assign it any more); an assigned one guards on until the job ends or its tree is empty.

#include <cstdint>

#include "platform/posix/after_fork.hpp"

namespace platform::posix {

inline constexpr char kAssign = 'A';
inline constexpr char kAssigned = 'a';
inline constexpr char kKillTree = 'K';
inline constexpr char kTreeKilled = 'k';

struct GuardHello {
    std::int32_t pid = 0;    // the program's pid, valid when error == 0
    std::int32_t error = 0;  // errno of a failure to start the program's process
};

struct GuardPlan {
    ExecPlan program;
    int job_fd = -1;      // read end of the job pipe
    int control_fd = -1;  // the guard's end of the control socket
};

// Runs in the intermediate process that the shell forked (async-signal-safe from here on): forks
// the guard and exits at once, so the guard is re-parented away from the shell and the shell
// only has to reap this short-lived intermediate.
[[noreturn]] void start_guard(const GuardPlan& plan) noexcept;

}  // namespace platform::posix
