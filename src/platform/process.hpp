#pragma once
// Starting, polling and ending child processes.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/io_wait.hpp"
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

    // Once the process has ended, whether exit_status() would still wait for how it ended (the
    // job's guard on Linux reports it a moment after the end): what that report arrives on, for a
    // loop to watch before asking. Nothing when exit_status() answers at once.
    [[nodiscard]] std::optional<IoWait> exit_report() const;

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

// Ends `child` and all of its descendants by force (those that can still be found), in steps
// that never wait, for an event loop to drive:
// - making it asks for the end (the job's guard, or the system's tree kill) and returns;
// - the program's end is `child.exit_waitable()`; the helper that was asked, when there is one,
//   reports through helper(): call helper_reported() whenever that is ready;
// - press() when the program still runs `press_after` after the start: the helper is stuck, and
//   this process ends what it can find by its own means;
// - finish() once the program ended, or once `budget` has passed since the start.
// `child` must outlive it.
class TreeKill {
public:
    explicit TreeKill(const Child& child) noexcept;
    TreeKill(TreeKill&&) noexcept;
    TreeKill& operator=(TreeKill&&) noexcept;
    TreeKill(const TreeKill&) = delete;
    TreeKill& operator=(const TreeKill&) = delete;
    ~TreeKill();

    static const std::chrono::milliseconds press_after;
    static const std::chrono::milliseconds budget;

    // What the helper's report arrives on, while one is awaited.
    [[nodiscard]] std::optional<IoWait> helper() const noexcept;
    // Takes in what the helper reported, without waiting; a helper that failed or is gone is
    // pressed past at once. True while a report is still awaited.
    bool helper_reported() noexcept;
    void press() noexcept;
    // Succeeds once the program has ended, also when it had already exited by itself (what is
    // ours to reap is reaped); otherwise the error is the system's reason why it still runs.
    [[nodiscard]] Result<void> finish() noexcept;

    struct State;

private:
    const Child* child_;
    std::unique_ptr<State> state_;
};

// A TreeKill driven to its end on the calling thread: waits, `TreeKill::budget` at most, until the
// program is gone. For where no loop runs (the end of the program, tests).
[[nodiscard]] Result<void> kill_tree(const Child& child) noexcept;

}  // namespace platform
