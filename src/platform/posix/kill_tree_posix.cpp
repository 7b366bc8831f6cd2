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
#include "platform/posix/proc_stat.hpp"
#include "platform/process.hpp"
#include "platform/process_mark.hpp"

namespace platform {
namespace {

using posix::descendants_of;
using posix::ProcInfo;
using posix::read_proc_info;

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kBudget{5000};
// A guard answers at once unless it is stopped or the system badly overloaded; what is left of
// the budget then goes to ending the tree without it.
constexpr milliseconds kGuardAnswer{2000};
constexpr int kMaxScans = 50;

// Stops the whole tree first and kills it only then: a stopped process cannot fork, so no new
// child can slip away between finding the tree and killing it. Every process is signalled
// through a pidfd whose identity was checked against the scan, never by a bare pid.
void kill_by_parent_links(pid_t root, int root_pidfd, Clock::time_point deadline) {
    posix::signal_pidfd(root_pidfd, SIGSTOP);
    std::map<pid_t, UniqueFd> stopped;
    for (int scan = 0; scan < kMaxScans && Clock::now() < deadline; ++scan) {
        bool found_new = false;
        for (const ProcInfo& seen : descendants_of(root)) {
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
    posix::signal_pidfd(root_pidfd, SIGKILL);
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
            kill_by_parent_links(impl.pid, impl.pidfd.get(), deadline);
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

Result<void> end_marked_tree(const ProcessMark& mark) noexcept {
    try {
        const auto pid = static_cast<pid_t>(mark.pid);
        UniqueFd pidfd(posix::open_pidfd(pid));
        if (!pidfd) return errno == ESRCH ? Result<void>() : last_error();
        // Checked after the pidfd was opened: then the pidfd names the marked process, not one
        // that got its pid meanwhile.
        if (!still_runs(mark)) return {};
        kill_by_parent_links(pid, pidfd.get(), Clock::now() + kBudget);
        return {};
    } catch (...) {
        return Error{ENOMEM, {}};
    }
}

}  // namespace platform
