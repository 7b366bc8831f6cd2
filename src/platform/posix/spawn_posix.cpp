// spawn(): fork and exec, directly or below a job's guard.
//
// Why fork and not posix_spawn: the program must inherit no descriptor but its three standard
// streams, whatever other code in the shell opened without O_CLOEXEC, and exec failures must come
// back with their errno. Under a job the program is started by a guard program between us and it,
// cloned into namespaces of its own, which posix_spawn cannot do.

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/job.hpp"
#include "platform/posix/after_fork.hpp"
#include "platform/posix/child_impl.hpp"
#include "platform/posix/guard.hpp"
#include "platform/posix/guard_namespace.hpp"
#include "platform/posix/guard_process.hpp"
#include "platform/posix/job_impl.hpp"
#include "platform/posix/pidfd.hpp"
#include "platform/posix/signals_blocked.hpp"
#include "platform/posix/user_environment.hpp"
#include "platform/process.hpp"

namespace platform {
namespace {

using posix::ExecPlan;
using posix::GuardLaunch;
using posix::GuardMessage;
using posix::SignalsBlockedForFork;

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

Result<Pipe> make_pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return last_error();
    return Pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

// Everything the forked side reads, built while allocating is still allowed.
struct Command {
    std::string program;
    std::string working_dir;
    std::vector<std::string> words;
    std::vector<char*> argv;
};

bool holds_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

Result<Command> prepare(const LaunchOptions& options) {
    Command command;
    if (options.program.empty()) return error_from_errno(ENOENT);
    // A relative program is taken from where the shell stands, not from the child's working
    // folder: the path means what it says at the caller's side.
    std::error_code failure;
    command.program = std::filesystem::absolute(options.program, failure).string();
    if (failure) return error_from_errno(failure.value());
    command.working_dir = options.working_dir.string();
    command.words.reserve(options.args.size() + 1);
    command.words.push_back(options.program.string());
    command.words.insert(command.words.end(), options.args.begin(), options.args.end());
    // A NUL inside a value would silently cut it short at the exec boundary and hand the
    // program a different argument than the caller gave: refuse instead.
    if (holds_nul(command.program) || holds_nul(command.working_dir)) {
        return error_from_errno(EINVAL);
    }
    for (std::string& word : command.words) {
        if (holds_nul(word)) return error_from_errno(EINVAL);
        command.argv.push_back(word.data());
    }
    command.argv.push_back(nullptr);
    return command;
}

// The exec report: end-of-file (0) when the exec happened and closed the pipe, else the errno
// the forked side wrote before giving up. Four bytes to a pipe arrive whole or not at all.
int read_exec_report(int fd) noexcept {
    int error = 0;
    for (;;) {
        const ssize_t got = ::read(fd, &error, sizeof error);
        if (got < 0 && errno == EINTR) continue;
        return got == static_cast<ssize_t>(sizeof error) ? error : 0;
    }
}

void reap(pid_t pid) noexcept {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

struct Hello {
    pid_t pid = -1;
    UniqueFd pidfd;
};

// The guard says hello within milliseconds of its start (it only execs and forks); one that is
// silent this long is stopped or the system is failing, and the start counts as failed.
constexpr int kHelloTimeoutMs = 2000;

// The guard's first message: the program's pid and a pidfd for it, or why there is no program.
Result<Hello> receive_hello(int control_fd) {
    struct pollfd watched {};
    watched.fd = control_fd;
    watched.events = POLLIN;
    int ready = 0;
    do {
        ready = ::poll(&watched, 1, kHelloTimeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return last_error();
    if (ready == 0) return error_from_errno(ETIMEDOUT);

    GuardMessage hello;
    struct iovec data {};
    data.iov_base = &hello;
    data.iov_len = sizeof hello;
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    struct msghdr message {};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got = 0;
    do {
        // MSG_CMSG_CLOEXEC: the received pidfd must not leak into programs exec'd meanwhile.
        got = ::recvmsg(control_fd, &message, MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return last_error();

    Hello result;
    for (struct cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
            result.pidfd.reset(fd);
        }
    }
    // Nothing: the guard (or the process before it) died before it could say anything.
    if (got != static_cast<ssize_t>(sizeof hello) || hello.kind != GuardMessage::hello) {
        return error_from_errno(ECHILD);
    }
    if (hello.error != 0) return error_from_errno(hello.error);
    if (!result.pidfd) return error_from_errno(EPROTO);
    result.pid = hello.value;
    return result;
}

// The pid of a pidfd's process as this process sees it, from /proc/self/fdinfo (the guard of a
// namespace sees the program under another number). -1 when it cannot be read.
pid_t pid_in_our_namespace(int pidfd) {
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(pidfd));
    for (std::string line; std::getline(info, line);) {
        if (line.rfind("Pid:", 0) != 0) continue;
        long long pid = -1;
        std::istringstream(line.substr(4)) >> pid;
        return pid > 0 ? static_cast<pid_t>(pid) : -1;
    }
    return -1;
}

Child make_child(pid_t pid, UniqueFd pidfd, Pipe& out, Pipe& err) {
    return Child(std::make_unique<Child::Impl>(pid, std::move(pidfd), std::move(out.read),
                                               std::move(err.read)));
}

// The program becomes our own child.
Result<Child> spawn_direct(const ExecPlan& plan, Pipe& out, Pipe& err, Pipe& report) {
    pid_t pid = -1;
    int fork_error = 0;
    {
        SignalsBlockedForFork blocked;
        pid = ::fork();
        if (pid == 0) posix::exec_prepared(plan);
        fork_error = errno;
    }
    if (pid < 0) return error_from_errno(fork_error);
    // Our copies of the write ends would keep the pipes open after the program exits.
    out.write.reset();
    err.write.reset();
    report.write.reset();

    // Opened before anything can reap the child, so it cannot name a recycled pid.
    UniqueFd pidfd(posix::open_pidfd(pid));
    if (!pidfd) {
        const Error error = last_error();
        ::kill(pid, SIGKILL);
        reap(pid);
        return error;
    }
    if (const int failure = read_exec_report(report.read.get()); failure != 0) {
        reap(pid);  // it exits right after its report; leave no zombie behind
        return error_from_errno(failure);
    }
    return make_child(pid, std::move(pidfd), out, err);
}

// The program becomes the child of a new guard process of `job` (see guard.hpp).
Result<Child> spawn_guarded(const Command& command, const ExecPlan& plan, Job::Impl& job,
                            Pipe& out, Pipe& err, Pipe& report) {
    posix::reap_finished_guards();
    int ends[2];
    // Records, so that an exit status and an answer can never run together; the guard's
    // end-of-file tells us it died, ours tells it the Child is gone.
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return last_error();
    UniqueFd ours(ends[0]);
    UniqueFd theirs(ends[1]);

    std::vector<std::string> words = {job.guard_program, command.working_dir, command.program};
    words.insert(words.end(), command.words.begin(), command.words.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    GuardLaunch launch;
    launch.guard_program = job.guard_program.c_str();
    launch.argv = argv.data();
    launch.envp = plan.envp;
    if (!job.uid_map.empty()) {
        launch.uid_map = job.uid_map.c_str();
        launch.gid_map = job.gid_map.c_str();
    }
    launch.own_proc = (job.clone_flags & CLONE_NEWNS) != 0;
    const int handed[posix::kGuardFdCount] = {theirs.get(), job.watch.get(), plan.stdout_fd,
                                              plan.stderr_fd, plan.error_fd};
    std::copy(std::begin(handed), std::end(handed), launch.fds);
    launch.fd_limit = plan.fd_limit;

    pid_t pid = -1;
    int clone_error = 0;
    {
        SignalsBlockedForFork blocked;
        pid = posix::clone_process(job.clone_flags);
        if (pid == 0) posix::exec_guard(launch);
        clone_error = errno;
    }
    if (pid < 0) return error_from_errno(clone_error);
    out.write.reset();
    err.write.reset();
    report.write.reset();
    theirs.reset();
    // Our own unreaped child, so the pid cannot have been recycled yet.
    UniqueFd guard_pidfd(posix::open_pidfd(pid));
    if (!guard_pidfd) {
        const Error error = last_error();
        ::kill(pid, SIGKILL);
        reap(pid);
        return error;
    }
    // From here on every way out leaves the guard to be reaped once it ends: on failure it
    // leaves by itself (its Child is gone and nothing of its tree is left).
    posix::GuardProcess guard(pid, std::move(guard_pidfd));

    Result<Hello> hello = receive_hello(ours.get());
    if (!hello) {
        // A guard that never spoke is not left to start its program later, unseen.
        if (hello.error().code == ETIMEDOUT) posix::signal_pidfd(guard.pidfd(), SIGKILL);
        return hello.error();
    }
    pid_t program = pid_in_our_namespace(hello.value().pidfd.get());
    if (program < 0) program = hello.value().pid;  // ended already, or a kernel before 5.3
    const char seen = posix::kHelloSeen;
    while (::send(ours.get(), &seen, 1, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
    if (const int failure = read_exec_report(report.read.get()); failure != 0) {
        // The guard reaps the failed program; closing `ours` (on return) lets the guard, not
        // yet assigned, exit too. Nothing is left behind.
        return error_from_errno(failure);
    }
    Child child = make_child(program, std::move(hello.value().pidfd), out, err);
    child.impl().guard = std::move(ours);
    child.impl().guard_process = std::move(guard);
    child.impl().job_serial = job.serial;
    child.impl().guard_is_namespace_init = (job.clone_flags & CLONE_NEWPID) != 0;
    child.impl().own_pid = hello.value().pid;
    return child;
}

}  // namespace

Result<Child> spawn(const LaunchOptions& options) {
    Result<Command> command = prepare(options);
    if (!command) return command.error();
    Result<Pipe> out = make_pipe();
    if (!out) return out.error();
    Result<Pipe> err = make_pipe();
    if (!err) return err.error();
    Result<Pipe> report = make_pipe();
    if (!report) return report.error();

    ExecPlan plan;
    plan.program = command.value().program.c_str();
    plan.argv = command.value().argv.data();
    plan.envp = posix::user_envp();
    plan.working_dir =
        command.value().working_dir.empty() ? nullptr : command.value().working_dir.c_str();
    plan.stdout_fd = out.value().write.get();
    plan.stderr_fd = err.value().write.get();
    plan.error_fd = report.value().write.get();
    plan.fd_limit = posix::descriptor_limit();
    plan.new_session = true;

    if (options.job != nullptr) {
        return spawn_guarded(command.value(), plan, options.job->impl(), out.value(), err.value(),
                             report.value());
    }
    // Asked before the fork: after it, the child's getppid() is compared with this.
    if (options.end_with_starter) plan.parent = ::getpid();
    return spawn_direct(plan, out.value(), err.value(), report.value());
}

}  // namespace platform
