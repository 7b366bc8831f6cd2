// Reading the process table from /proc; see proc_stat.hpp.

#include "platform/posix/proc_stat.hpp"

#include <dirent.h>

#include <charconv>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace platform::posix {

bool read_proc_info(pid_t pid, ProcInfo& info) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(file, line)) return false;
    // The command name in parentheses may hold blanks and ')' itself: fields restart after the
    // last ')'. Then: state ppid pgrp session tty_nr tpgid flags minflt cminflt majflt cmajflt
    // utime stime cutime cstime priority nice num_threads itrealvalue starttime ...
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream fields(line.substr(close + 1));
    char state = 0;
    long long ppid = 0, group = 0, session = 0;
    fields >> state >> ppid >> group >> session;
    std::string skipped;
    for (int i = 0; i < 14 && fields; ++i) fields >> skipped;
    fields >> info.start_time;
    if (!fields) return false;
    info.pid = pid;
    info.state = state;
    info.ppid = static_cast<pid_t>(ppid);
    info.session = static_cast<pid_t>(session);
    return true;
}

std::vector<ProcInfo> all_processes() {
    std::vector<ProcInfo> found;
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) return found;
    while (const dirent* entry = ::readdir(dir)) {
        int pid = 0;
        const char* name = entry->d_name;
        const char* end = name + std::char_traits<char>::length(name);
        const auto [rest, error] = std::from_chars(name, end, pid);
        if (error != std::errc() || rest != end || pid <= 0) continue;
        ProcInfo info;
        if (read_proc_info(pid, info)) found.push_back(info);
    }
    ::closedir(dir);
    return found;
}

std::vector<ProcInfo> descendants_of(pid_t root) {
    const std::vector<ProcInfo> processes = all_processes();
    std::multimap<pid_t, const ProcInfo*> by_parent;
    for (const ProcInfo& info : processes) by_parent.emplace(info.ppid, &info);
    std::vector<ProcInfo> found;
    std::vector<pid_t> parents{root};
    for (const ProcInfo& info : processes) {
        // A session id stays taken while any member lives, so it still names the same session.
        if (info.session == root && info.pid != root && info.ppid != root) {
            found.push_back(info);
            parents.push_back(info.pid);
        }
    }
    while (!parents.empty()) {
        const pid_t parent = parents.back();
        parents.pop_back();
        const auto [first, last] = by_parent.equal_range(parent);
        for (auto it = first; it != last; ++it) {
            found.push_back(*it->second);
            parents.push_back(it->second->pid);
        }
    }
    return found;
}


}  // namespace platform::posix
