#include "descendants.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "os.hpp"
#include "platform/unique_fd.hpp"

namespace demo {

using platform::UniqueFd;

namespace {

[[noreturn]] void sleep_until_killed() {
    for (;;) ::pause();
}

Problem os_problem(const char* step) {
    return Problem{std::string("无法创建子进程 (") + step + "): " + std::strerror(errno)};
}

void kill_and_reap(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// Forks twice; the middle process exits at once, so the grandchild is nobody's child but the
// reaper's, like a daemon. The grandchild tells its pid through the pipe itself, once it leads its
// own session: whoever reads the pid finds it there already.
Outcome<pid_t> spawn_detached_grandchild() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return os_problem("pipe2");
    UniqueFd read_end(ends[0]);
    UniqueFd write_end(ends[1]);

    const pid_t middle = ::fork();
    if (middle < 0) return os_problem("fork");
    if (middle == 0) {
        // Only async-signal-safe calls from here on in the middle process and the grandchild.
        ::close(read_end.get());
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            ::setsid();
            const pid_t self = static_cast<pid_t>(current_process_id());
            const bool told = ::write(write_end.get(), &self, sizeof self) == sizeof self;
            // Held on, the write end would keep the parent's read from ever seeing end-of-file.
            ::close(write_end.get());
            if (!told) ::_exit(1);
            sleep_until_killed();
        }
        ::_exit(grandchild > 0 ? 0 : 1);
    }
    write_end.reset();  // so that a grandchild that died unheard gives end-of-file, not a hang

    pid_t grandchild = -1;
    ssize_t got = -1;
    do {
        got = ::read(read_end.get(), &grandchild, sizeof grandchild);
    } while (got < 0 && errno == EINTR);
    int status = 0;
    ::waitpid(middle, &status, 0);
    if (got != static_cast<ssize_t>(sizeof grandchild) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        if (got == static_cast<ssize_t>(sizeof grandchild) && grandchild > 0) ::kill(grandchild, SIGKILL);
        return Problem{"无法创建脱离会话的孙进程"};
    }
    return grandchild;
}

}  // namespace

// The descendants are forks of this process: nothing starts the program anew for them.
std::optional<int> run_as_descendant(const std::vector<std::string>&) { return std::nullopt; }

Outcome<Descendants> spawn_sleeping_descendants() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return os_problem("pipe2");
    UniqueFd read_end(ends[0]);
    UniqueFd write_end(ends[1]);
    const pid_t child = ::fork();
    if (child < 0) return os_problem("fork");
    if (child == 0) {
        // Its own number, in the same namespace as the one recorded for us (see current_process_id).
        const pid_t self = static_cast<pid_t>(current_process_id());
        [[maybe_unused]] const bool told = ::write(write_end.get(), &self, sizeof self) == sizeof self;
        sleep_until_killed();
    }
    write_end.reset();
    pid_t seen = -1;
    ssize_t got = -1;
    do {
        got = ::read(read_end.get(), &seen, sizeof seen);
    } while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(sizeof seen)) {
        kill_and_reap(child);
        return Problem{"无法创建子进程: 子进程未报告其进程号"};
    }

    auto grandchild = spawn_detached_grandchild();
    if (!grandchild) {
        kill_and_reap(child);
        return std::move(grandchild).error();
    }
    return Descendants{seen, grandchild.value()};
}

}  // namespace demo
