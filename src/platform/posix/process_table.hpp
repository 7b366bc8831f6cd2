#pragma once
// What /proc says of processes: the sockets in their descriptor tables, their children, their
// parents and their programs. Private to the platform layer (and its white-box tests).
//
// Processes that end meanwhile, and those we may not look into (another user's), are passed over:
// they hold nothing and have no children as far as these functions can tell.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace platform::posix {

// Which of `inodes` the descriptor table of `pid` holds ("socket:[inode]"), added to `held`.
void sockets_held_by(pid_t pid, const std::set<std::uint64_t>& inodes, std::set<std::uint64_t>& held);

// Whether the kernel lists each thread's children (/proc/<pid>/task/<tid>/children, built with
// CONFIG_PROC_CHILDREN, which CONFIG_CHECKPOINT_RESTORE selects).
[[nodiscard]] bool kernel_lists_children();

// The children of `pid`, from every thread's list (a child belongs to the thread that forked it).
// Empty when the process has no children, is gone, or the kernel keeps no such lists.
[[nodiscard]] std::vector<pid_t> children_of(pid_t pid);

// Which processes hold each of `inodes`: every process's descriptor table, so it costs as many
// directory reads as there are processes.
[[nodiscard]] std::map<std::uint64_t, std::vector<pid_t>> holders_of(const std::set<std::uint64_t>& inodes);

// The parent pid from /proc/<pid>/stat, or 0 once the process is gone. Seen from our PID
// namespace, also for processes in a namespace below it.
[[nodiscard]] pid_t parent_of(pid_t pid);

// The file name of the program `pid` runs, or its command name when the link cannot be read.
[[nodiscard]] std::string program_of(pid_t pid);

}  // namespace platform::posix
