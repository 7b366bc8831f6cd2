#pragma once
// Shared helpers of the platform tests: waiting for processes, collecting output (the temporary
// folder is the one all suites share).

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "../support/test_support.hpp"

namespace platform_test {

// Paths of the helper programs built with the tests.
inline const std::filesystem::path kChildExe = PLATFORM_TEST_CHILD;
inline const std::filesystem::path kJobOwnerExe = PLATFORM_JOB_OWNER;

// Generous: these waits only show that something happened at all, on a busy shared machine.
inline constexpr std::chrono::milliseconds kPatience{5000};

// Polls `condition` until it holds or `limit` has passed; returns its last value.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = kPatience);

using test::TempDir;

// The whole file, or nothing if it does not exist (yet).
std::optional<std::string> read_file(const std::filesystem::path& path);

// The file's content once it exists (waiting up to kPatience), or an empty string.
std::string await_file(const std::filesystem::path& path);

// The pid of the process that calls itself `inside` in the PID namespace `pid_namespace` (as
// /proc/<pid>/ns/pid reads, "pid:[…]"), in the test's own numbers; 0 when no such process runs.
pid_t outside_pid(pid_t inside, const std::string& pid_namespace);

// The pids written by the helper's "tree" word: grandchild and orphan, in the test's numbers.
struct TreePids {
    pid_t grandchild = 0;
    pid_t orphan = 0;
};
TreePids await_tree(const std::filesystem::path& pidfile);

// Ended: no such process, or a zombie (a zombie is dead; only its exit status is left).
bool process_gone(pid_t pid);

// The parent pid from /proc, or 0 if the process is gone.
pid_t parent_of(pid_t pid);

// Descriptors open in `pid`, from /proc/<pid>/fd.
std::vector<int> open_fds(pid_t pid);

// The access mode (O_RDONLY, O_WRONLY, O_RDWR) of descriptor `fd` of process `pid`, or -1.
int access_mode(pid_t pid, int fd);

// SIGKILLs and, if it is our child, reaps a process a test left running on purpose.
void kill_leftover(pid_t pid);

// A sink for Child::drain_output that keeps everything, safe to read from the test's thread.
class OutputCollector {
public:
    std::function<void(std::string_view)> sink();
    [[nodiscard]] std::string text() const;
    [[nodiscard]] bool contains(const std::string& part) const;

private:
    mutable std::mutex mutex_;
    std::string text_;
};

// Runs a program as our direct child to its end, collecting its output.
struct Finished {
    int status = -1;  // as from waitpid
    std::string output;
};
Finished run_to_end(const platform::LaunchOptions& options);

// Options for the child helper with the given script words.
platform::LaunchOptions child_options(std::vector<std::string> words);

}  // namespace platform_test
