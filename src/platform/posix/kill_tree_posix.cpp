// kill_tree(): ends a started program together with everything it started.
//
// Under a job the program's guard does it: every descendant, also those that called setsid() or
// double-forked, was re-parented to the guard, so it can find them all. Without a guard (the job
// could not be made, or its guard was killed) the tree is found through the parent links in
// /proc, as far as they still lead from the program.

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/child_impl.hpp"
#include "platform/posix/guard.hpp"
#include "platform/posix/pidfd.hpp"
#include "platform/process.hpp"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kBudget{5000};
// A guard answers at once unless it is stopped or the system badly overloaded; what is left of
// the budget then goes to ending the tree without it.
constexpr milliseconds kGuardAnswer{2000};
constexpr int kMaxScans = 50;

// What /proc/<pid>/stat says of a process that matters here. (pid, start time) names a process
// for good; the pid alone may be recycled.
struct ProcInfo {
    pid_t pid = 0;
    pid_t ppid = 0;
    unsigned long long start_time = 0;
};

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
    std::string state;
    long long ppid = 0;
    fields >> state >> ppid;
    std::string skipped;
    for (int i = 0; i < 16 && fields; ++i) fields >> skipped;
    fields >> info.start_time;
    if (!fields) return false;
    info.pid = pid;
    info.ppid = static_cast<pid_t>(ppid);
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

// Stops the whole tree first and kills it only then: a stopped process cannot fork, so no new
// child can slip away between finding the tree and killing it. Every process is signalled
// through a pidfd whose identity was checked against the scan, never by a bare pid.
void kill_by_parent_links(const Child::Impl& child, Clock::time_point deadline) {
    posix::signal_pidfd(child.pidfd.get(), SIGSTOP);
    std::map<pid_t, UniqueFd> stopped;
    for (int scan = 0; scan < kMaxScans && Clock::now() < deadline; ++scan) {
        bool found_new = false;
        for (const ProcInfo& seen : descendants_of(child.pid)) {
            if (stopped.count(seen.pid) != 0) continue;
            UniqueFd pidfd(posix::open_pidfd(seen.pid));
            ProcInfo now;
            if (!pidfd || !read_proc_info(seen.pid, now) || now.start_time != seen.start_time) {
                continue;  // gone, or the pid already belongs to someone else
            }
            posix::signal_pidfd(pidfd.get(), SIGSTOP);
            stopped.emplace(seen.pid, std::move(pidfd));
            found_new = true;
        }
        if (!found_new) break;
    }
    posix::signal_pidfd(child.pidfd.get(), SIGKILL);
    for (const auto& [pid, pidfd] : stopped) posix::signal_pidfd(pidfd.get(), SIGKILL);
}

int ms_until(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

bool wait_for_exit(const Child::Impl& child, Clock::time_point deadline) {
    for (;;) {
        switch (posix::wait_pidfd(child.pidfd.get(), ms_until(deadline))) {
            case posix::PidfdState::exited: return true;
            case posix::PidfdState::running:
                if (Clock::now() >= deadline) return false;
                break;
            case posix::PidfdState::failed:
                if (errno != EINTR || Clock::now() >= deadline) return false;
                break;
        }
    }
}

}  // namespace

Result<void> kill_tree(const Child& child) noexcept {
    try {
        Child::Impl& impl = child.impl();
        if (!impl.pidfd) return error_from_errno(EBADF);
        const auto deadline = Clock::now() + kBudget;
        if (impl.guard) {
            const Result<void> asked =
                impl.ask_guard(posix::kKillTree, posix::GuardMessage::tree_killed, kGuardAnswer);
            // A guard that cannot answer (stopped, overloaded) but is the init of the tree's
            // namespace ends the tree by its own end. Otherwise the search below does what it can.
            if (!asked && impl.guard_is_namespace_init && impl.guard_process.pidfd() >= 0) {
                posix::signal_pidfd(impl.guard_process.pidfd(), SIGKILL);
            }
        }
        if (posix::wait_pidfd(impl.pidfd.get(), 0) != posix::PidfdState::exited) {
            kill_by_parent_links(impl, deadline);
        }
        if (!wait_for_exit(impl, deadline)) return error_from_errno(ETIME);
        // Only our own direct child leaves a zombie with us; a guarded program is its guard's.
        if (!impl.guard) impl.reap_direct_child();
        return {};
    } catch (...) {
        // Out of memory while listing processes; the text would need memory too.
        return Error{ENOMEM, {}};
    }
}

}  // namespace platform
