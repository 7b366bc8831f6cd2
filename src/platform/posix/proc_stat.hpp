#pragma once
// What /proc says of the system's processes, for finding a tree and naming a process for good.

#include <sys/types.h>

#include <vector>

namespace platform::posix {

// What /proc/<pid>/stat says of a process that matters here. (pid, start time) names a process
// for good; the pid alone may be recycled.
struct ProcInfo {
    pid_t pid = 0;
    char state = 0;  // 'Z': ended, only its exit status is left
    pid_t ppid = 0;
    pid_t session = 0;
    unsigned long long start_time = 0;  // clock ticks after boot
};

// False when there is no such process (or its line cannot be read).
bool read_proc_info(pid_t pid, ProcInfo& info);

std::vector<ProcInfo> all_processes();

// The tree below `root` by parent links, and the members of the session `root` leads (the
// programs we start lead their own): those orphaned by a parent's end keep their session, unless
// they left it too.
std::vector<ProcInfo> descendants_of(pid_t root);

}  // namespace platform::posix
