// Descriptor tables, children, parents and programs of processes, read from /proc.

#include "platform/posix/process_table.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/posix/directory.hpp"

namespace platform::posix {
namespace {

// Picks the process and thread folders out of a /proc listing, leaving out ".", ".." and names
// such as "self". An empty name is refused as well.
bool all_digits(const char* name) {
    if (*name == '\0') return false;
    for (; *name != '\0'; ++name)
        if (*name < '0' || *name > '9') return false;
    return true;
}

std::string proc_path(pid_t pid, const char* below) { return "/proc/" + std::to_string(pid) + below; }

// Calls `each` with the inode of every socket in the descriptor table at `fd_dir` until it
// returns false.
template <class Each>
void for_each_socket(const std::string& fd_dir, Each&& each) {
    Directory fds(::opendir(fd_dir.c_str()));
    if (!fds) return;
    const int dir_fd = ::dirfd(fds.get());
    while (const dirent* fd = ::readdir(fds.get())) {
        if (fd->d_name[0] == '.') continue;
        // readlinkat writes no terminating NUL. The zeroed array and the byte held back supply the
        // one sscanf needs; "socket:[" with a 20-digit inode still fits easily.
        char target[64] = {};
        const ssize_t n = ::readlinkat(dir_fd, fd->d_name, target, sizeof target - 1);
        unsigned long long inode = 0;
        // The descriptor may have been closed since readdir named it, and links to files or pipes
        // don't match the pattern.
        if (n <= 0 || std::sscanf(target, "socket:[%llu]", &inode) != 1) continue;
        if (!each(static_cast<std::uint64_t>(inode))) return;
    }
}

}  // namespace

void sockets_held_by(pid_t pid, const std::set<std::uint64_t>& inodes, std::set<std::uint64_t>& held) {
    for_each_socket(proc_path(pid, "/fd"), [&](std::uint64_t inode) {
        if (inodes.count(inode) != 0) held.insert(inode);
        // Stops the scan once all are found. This counts on `held` containing nothing outside
        // `inodes`: with inodes {11, 12} and 11 held from an earlier call, finding 12 makes the
        // sizes equal.
        return held.size() < inodes.size();
    });
}

bool kernel_lists_children() {
    // Asked once and remembered for the life of the process. It looks under thread-self because
    // the list exists per thread.
    static const bool lists = ::access("/proc/thread-self/children", F_OK) == 0;
    return lists;
}

std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> children;
    const std::string task_dir = proc_path(pid, "/task");
    Directory tasks(::opendir(task_dir.c_str()));
    if (!tasks) return children;  // gone
    while (const dirent* task = ::readdir(tasks.get())) {
        if (!all_digits(task->d_name)) continue;
        // A thread that ended meanwhile has no file to open; the read loop then adds nothing.
        std::ifstream list(task_dir + "/" + task->d_name + "/children");
        long child = 0;
        while (list >> child) children.push_back(static_cast<pid_t>(child));
    }
    return children;
}

std::map<std::uint64_t, std::vector<pid_t>> holders_of(const std::set<std::uint64_t>& inodes) {
    std::map<std::uint64_t, std::vector<pid_t>> holders;
    if (inodes.empty()) return holders;
    Directory proc(::opendir("/proc"));
    if (!proc) return holders;
    while (const dirent* process = ::readdir(proc.get())) {
        if (!all_digits(process->d_name)) continue;
        const pid_t pid = static_cast<pid_t>(std::atol(process->d_name));
        for_each_socket(std::string("/proc/") + process->d_name + "/fd", [&](std::uint64_t inode) {
            if (inodes.count(inode) == 0) return true;
            auto& list = holders[inode];
            // One table is scanned to its end before the next, so a repeated pid can only be the
            // last in the list. Pid 50 holding inode 7 as descriptors 3 and 4 is listed once.
            if (list.empty() || list.back() != pid) list.push_back(pid);
            return true;
        });
    }
    return holders;
}

pid_t parent_of(pid_t pid) {
    std::ifstream in(proc_path(pid, "/stat"));
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // After the command name, which may hold anything, parentheses included.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    // From "42 (a) b) S 7 ..." this leaves " S 7 ...", so the state is S and the parent 7.
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long parent = 0;
    if (!(rest >> state >> parent)) return 0;
    return static_cast<pid_t>(parent);
}

std::string program_of(pid_t pid) {
    char target[4096] = {};
    const ssize_t n = ::readlink(proc_path(pid, "/exe").c_str(), target, sizeof target - 1);
    if (n > 0) {
        std::string path(target, static_cast<std::size_t>(n));
        // A program replaced on disk since it started still runs; the name is what matters.
        if (path.ends_with(" (deleted)")) path.resize(path.size() - 10);
        // "/usr/bin/tool (deleted)" has lost its ten-character suffix by now and gives "tool".
        // Without a slash, rfind gives npos, and npos + 1 wraps to 0, which keeps the whole text.
        return path.substr(path.rfind('/') + 1);
    }
    // Reached when the exe link can't be read; the name stays empty if the process is gone too.
    std::ifstream comm(proc_path(pid, "/comm"));
    std::string name;
    std::getline(comm, name);
    return name;
}

}  // namespace platform::posix
