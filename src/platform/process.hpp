#pragma once
// Starting, polling and ending child processes.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace platform {

class Job;

struct LaunchOptions {
    std::filesystem::path program;
    // Passed to the program one value each; nothing is ever parsed by a command interpreter.
    std::vector<std::string> args;
    std::filesystem::path working_dir;
    // The job this process will be assigned to; call Job::assign right after the start. On POSIX
    // a process can only join a job that it was started under (see job.hpp): until the assignment
    // the job does not end it. On Windows it is started suspended and runs only once Job::assign
    // was called (whatever its outcome), so nothing it starts can be born outside the job. May be
    // null: the process runs at once, outside any job.
    Job* job = nullptr;
    // Started without a job (POSIX): the process gets SIGKILL when the thread that called spawn
    // ends, however it ends, and is not started once this process has already gone. Only the
    // process itself: what it starts is not reached. A job does more, so under one (and on
    // Windows, where the job is the way) this changes nothing.
    bool end_with_starter = false;
};

enum class ProcessState { running, exited, unknown };

// How a process ended: its exit code, or the signal that ended it (POSIX only).
struct ExitStatus {
    enum class Kind { code, signal };
    Kind kind = Kind::code;
    int value = 0;
    friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

// "退出码 3", "信号 9 (SIGKILL)": how a process ended, for the log and the user.
[[nodiscard]] std::string describe(const ExitStatus& status);

// The OS object an event loop watches for a process's end: a pidfd on Linux (readable once the
// process has ended), the process HANDLE on Windows (signalled). Owned by the Child.
using ExitWaitable = std::intptr_t;

// A started child process: its handle (a pidfd on Linux) and the shell's ends of the pipes on its
// standard output and standard error. Standard input is inherited.
// Destroying a Child closes its handles and stops draining its output; it never signals, kills
// or waits for the process.
class Child {
public:
    Child(Child&&) noexcept;
    Child& operator=(Child&&) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    [[nodiscard]] std::uint32_t pid() const noexcept;

    // The pid as the process itself sees it (getpid() there). It differs from pid() only when the
    // process runs in a PID namespace of its own, as under a job on Linux.
    [[nodiscard]] std::uint32_t own_pid() const noexcept;

    // Zero-wait liveness check; changes nothing. `unknown` when the poll itself failed.
    [[nodiscard]] ProcessState poll() const noexcept;

    // How the process ended, once poll() says it has; an error while it runs or when the system
    // cannot tell (the error's message says why).
    [[nodiscard]] Result<ExitStatus> exit_status() const;

    // What an event loop watches for this process's end (valid while the Child lives).
    [[nodiscard]] ExitWaitable exit_waitable() const noexcept;

    // Reads the child's standard output and standard error on a background thread and hands
    // every chunk to `sink` (called on that thread), so the child can never block on a full
    // pipe. Call at most once. The thread ends when both pipes reach end-of-file or when the
    // Child is destroyed (after passing on whatever was already buffered).
    void drain_output(std::function<void(std::string_view)> sink);

    struct Impl;
    explicit Child(std::unique_ptr<Impl> impl) noexcept;
    [[nodiscard]] Impl& impl() const noexcept { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// Starts `options.program`. On failure nothing was started and the error carries the system's
// description (for example "No such file or directory" or "Permission denied").
[[nodiscard]] Result<Child> spawn(const LaunchOptions& options);

// Ends `child` and all of its descendants by force (those that can still be found) and waits, a
// few seconds at most, until it is gone. Succeeds once the program has ended, also when it had
// already exited by itself; otherwise the error is the system's reason why it still runs.
[[nodiscard]] Result<void> kill_tree(const Child& child) noexcept;

}  // namespace platform
