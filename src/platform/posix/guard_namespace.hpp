#pragma once
// Which namespaces a job's guards can be started in on this system; see guard.hpp.

#include <sys/types.h>

#include <string>

#include "platform/job.hpp"

namespace platform::posix {

struct GuardNamespaces {
    // CLONE_NEWPID | CLONE_NEWNS, maybe with CLONE_NEWUSER; 0: none. Never a PID namespace
    // without a mount namespace: the guard mounts the namespace's own /proc in it.
    unsigned long clone_flags = 0;
    std::string uid_map;            // with a user namespace: "<uid> <uid> 1"
    std::string gid_map;
    JobEnforcement enforcement;
};

// Tried once per process (by cloning a child that does all the guard's start does in its
// namespaces, the /proc mount included, and exits) and remembered. `allow` false:
// the fallback, as a system that refuses every namespace gets it.
[[nodiscard]] const GuardNamespaces& guard_namespaces(bool allow);

// Clones the calling process as fork() does, into the new namespaces named by `flags`. In the
// child only async-signal-safe calls are allowed (no fork handlers ran).
[[nodiscard]] pid_t clone_process(unsigned long flags) noexcept;

// In a process just cloned into a new user namespace: maps the user and group to themselves,
// which is all an unprivileged process may do there (after giving up setgroups). Async-signal-
// safe; false with errno on failure.
[[nodiscard]] bool map_user_to_itself(const char* uid_map, const char* gid_map) noexcept;

// In a process just cloned as the init of new PID and mount namespaces: mounts the namespace's
// own /proc, so that its members see their own numbers there (/proc/self, /proc/<pid>). Without
// it the system's /proc would answer for the outer namespace, and a program that looks itself up
// by its pid would find another process (pid 2 outside is the kernel's). Async-signal-safe;
// false with errno on failure.
[[nodiscard]] bool mount_own_proc() noexcept;

}  // namespace platform::posix
