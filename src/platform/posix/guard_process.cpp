// Guard processes and the list of those still to be reaped; see guard_process.hpp.

#include "platform/posix/guard_process.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <utility>
#include <vector>

namespace platform::posix {
namespace {

struct Pending {
    pid_t pid;
    UniqueFd pidfd;
};

std::mutex g_mutex;
std::vector<Pending>* g_pending = nullptr;  // made on first use, never destroyed: guards may be
                                            // handed over while static objects are destroyed

// True once the guard is reaped (by us now, or by someone else before).
bool reaped(pid_t pid, int pidfd) noexcept {
    siginfo_t info{};
    if (::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG) == 0) {
        return info.si_pid != 0;
    }
    if (errno == EINVAL) {  // kernels before 5.4 know no P_PIDFD; the pid is still ours unreaped
        return ::waitpid(pid, nullptr, WNOHANG) != 0;
    }
    return errno == ECHILD;
}

}  // namespace

GuardProcess::GuardProcess(GuardProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), pidfd_(std::move(other.pidfd_)) {}

GuardProcess& GuardProcess::operator=(GuardProcess&& other) noexcept {
    if (this != &other) {
        release();
        pid_ = std::exchange(other.pid_, -1);
        pidfd_ = std::move(other.pidfd_);
    }
    return *this;
}

GuardProcess::~GuardProcess() { release(); }

void GuardProcess::release() noexcept {
    if (!pidfd_) return;
    if (!reaped(pid_, pidfd_.get())) {
        try {
            const std::lock_guard<std::mutex> lock(g_mutex);
            if (g_pending == nullptr) g_pending = new std::vector<Pending>();
            g_pending->push_back(Pending{pid_, std::move(pidfd_)});
        } catch (...) {
            // Out of memory: the guard stays a zombie until this process ends; nothing worse.
        }
    }
    pidfd_.reset();
    pid_ = -1;
    reap_finished_guards();
}

void reap_finished_guards() noexcept {
    const std::lock_guard<std::mutex> lock(g_mutex);
    if (g_pending == nullptr) return;
    std::erase_if(*g_pending, [](const Pending& guard) { return reaped(guard.pid, guard.pidfd.get()); });
}

}  // namespace platform::posix
