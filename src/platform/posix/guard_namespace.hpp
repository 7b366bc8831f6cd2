#pragma once
// Which namespaces a job's guards can be started in on this system; see guard.hpp.

#include <sys/types.h>

#include <string>

#include "platform/job.hpp"

namespace platform::posix {

struct GuardNamespaces {
    unsigned long clone_flags = 0;  // CLONE_NEWPID, maybe with CLONE_NEWUSER; 0: none
    std::string uid_map;            // with a user namespace: "<uid> <uid> 1"
    std::string gid_map;
    JobEnforcement enforcement;
};

// Tried once per process (by cloning a child that exits at once) and remembered. `allow` false:
// the fallback, as a system that refuses every namespace gets it.
[[nodiscard]] const GuardNamespaces& guard_namespaces(bool allow);

// Clones the calling process as fork() does, into the new namespaces named by `flags`. In the
// child only async-signal-safe calls are allowed (no fork handlers ran).
[[nodiscard]] pid_t clone_process(unsigned long flags) noexcept;

// In a process just cloned into a new user namespace: maps the user and group to themselves,
// which is all an unprivileged process may do there (after giving up setgroups). Async-signal-
// safe; false with errno on failure.
[[nodiscard]] bool map_user_to_itself(const char* uid_map, const char* gid_map) noexcept;

}  // namespace platform::posix
