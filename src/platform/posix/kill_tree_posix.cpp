// TreeKill: ends a started program together with everything it started.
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

}  // namespace

// A guard answers at once unless it is stopped or the system badly overloaded; what is left of
// the budget then goes to ending the tree without it.
const milliseconds TreeKill::press_after{2000};
const milliseconds TreeKill::budget{5000};

struct TreeKill::State {
    Clock::time_point start = Clock::now();
    // The guard was asked and has not answered yet.
    bool awaiting_guard = false;
    bool pressed = false;
    // Why nothing could be done at all (no process to name).
    int unusable = 0;
};

TreeKill::TreeKill(const Child& child) noexcept : child_(&child) {
    try {
        state_ = std::make_unique<State>();
    } catch (...) {
        return;  // finish() reports it
    }
    Child::Impl& impl = child.impl();
    if (!impl.pidfd) {
        state_->unusable = EBADF;
        return;
    }
    if (impl.guard && impl.tell_guard(posix::kKillTree)) {
        state_->awaiting_guard = true;
        return;
    }
    // No guard to ask, or it cannot be told: the tree is ours to find.
    press();
}

TreeKill::TreeKill(TreeKill&&) noexcept = default;
TreeKill& TreeKill::operator=(TreeKill&&) noexcept = default;
TreeKill::~TreeKill() = default;

std::optional<IoWait> TreeKill::helper() const noexcept {
    if (!state_ || !state_->awaiting_guard) return std::nullopt;
    return IoWait{child_->impl().guard.get()};
}

bool TreeKill::helper_reported() noexcept {
    if (!state_ || !state_->awaiting_guard) return false;
    const Result<bool> answered = child_->impl().guard_answered(posix::GuardMessage::tree_killed);
    if (answered && !answered.value()) return true;
    state_->awaiting_guard = false;
    // Gone or unreadable, the guard will not end the tree: what it has not done, we do.
    if (!answered) press();
    return false;
}

void TreeKill::press() noexcept {
    if (!state_ || state_->pressed || state_->unusable != 0) return;
    state_->pressed = true;
    Child::Impl& impl = child_->impl();
    try {
        // A guard that cannot answer (stopped, overloaded) but is the init of the tree's
        // namespace ends the tree by its own end. Otherwise the search below does what it can.
        if (impl.guard && impl.guard_is_namespace_init && impl.guard_process.pidfd() >= 0)
            posix::signal_pidfd(impl.guard_process.pidfd(), SIGKILL);
        if (posix::wait_pidfd(impl.pidfd.get(), 0) != posix::PidfdState::exited)
            kill_by_parent_links(impl.pid, impl.pidfd.get(), state_->start + budget);
    } catch (...) {
        // Out of memory while listing processes: the program itself was signalled first.
    }
}

Result<void> TreeKill::finish() noexcept {
    if (!state_) return Error{ENOMEM, {}};
    if (state_->unusable != 0) return error_from_errno(state_->unusable);
    Child::Impl& impl = child_->impl();
    if (posix::wait_pidfd(impl.pidfd.get(), 0) != posix::PidfdState::exited) return error_from_errno(ETIME);
    // Only our own direct child leaves a zombie with us; a guarded program is its guard's.
    if (!impl.guard) impl.reap_direct_child();
    return {};
}

Result<void> end_marked_tree(const ProcessMark& mark) noexcept {
    try {
        const auto pid = static_cast<pid_t>(mark.pid);
        UniqueFd pidfd(posix::open_pidfd(pid));
        if (!pidfd) return errno == ESRCH ? Result<void>() : last_error();
        // Checked after the pidfd was opened: then the pidfd names the marked process, not one
        // that got its pid meanwhile.
        if (!still_runs(mark)) return {};
        kill_by_parent_links(pid, pidfd.get(), Clock::now() + TreeKill::budget);
        return {};
    } catch (...) {
        return Error{ENOMEM, {}};
    }
}

}  // namespace platform
