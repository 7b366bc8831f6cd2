#pragma once
// The grandchild mode: processes the back-end leaves behind, so tests can check that the shell
// ends the whole tree and not just the process it started.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "problem.hpp"

namespace demo {

// Their pids as the system's /proc names them (see current_process_id).
struct Descendants {
    pid_t child = -1;  // a plain child that sleeps until killed
    // A grandchild whose parent left at once, also sleeping. On POSIX it is double-forked and in
    // a session of its own (setsid); on Windows its parent id names a process that is gone, so
    // no search by parent ids leads to it.
    pid_t setsid_grandchild = -1;
};

// Starts both. Call it while the process has a single thread: on POSIX the children run on after
// fork() without exec, keeping the standard streams they inherited, as a careless worker process
// would. On Windows they are this program started again (see run_as_descendant) and inherit no
// handle. They never exit by themselves. On failure nothing is left running.
[[nodiscard]] Outcome<Descendants> spawn_sleeping_descendants();

// When this process was started as one of those descendants (Windows), does its part: never
// returns for a sleeper, the exit code for the one that starts the grandchild. Nothing otherwise.
[[nodiscard]] std::optional<int> run_as_descendant(const std::vector<std::string>& args);

}  // namespace demo
