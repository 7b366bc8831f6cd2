#pragma once
// The grandchild mode: processes the back-end leaves behind, so tests can check that the shell
// ends the whole tree and not just the process it started.

#include <sys/types.h>

#include "problem.hpp"

namespace demo {

struct Descendants {
    pid_t child = -1;              // a plain child that sleeps until killed
    pid_t setsid_grandchild = -1;  // a double-forked grandchild in a session of its own, also sleeping
};

// Starts both. Call it while the process has a single thread: the children run on after fork()
// without exec. They never exit by themselves and keep the standard streams they inherited, as a
// careless worker process would. On failure nothing is left running.
[[nodiscard]] Outcome<Descendants> spawn_sleeping_descendants();

}  // namespace demo
