#pragma once
// What the Win32 platform tests share: starting the helper program, collecting its output,
// watching processes by id, and telling Wine from Windows.

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "platform/win32/unique_win_handle.hpp"

namespace wintest {

// The helper program (platform_win_helper.exe) beside the test executable.
[[nodiscard]] std::filesystem::path helper();

// Starts the helper with `args`, in `working_dir` if given, for `job` if given (see LaunchOptions).
[[nodiscard]] platform::Result<platform::Child> start_helper(const std::vector<std::string>& args,
                                                             const std::filesystem::path& working_dir = {},
                                                             platform::Job* job = nullptr);

// Everything a child wrote, collected by its drain.
class Output {
public:
    void attach(platform::Child& child);
    [[nodiscard]] std::string text() const;
    // Waits until the collected text holds `needle` (or `timeout` passed).
    bool wait_for(const std::string& needle, std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex mutex_;
    std::string text_;
};

// Waits up to `timeout` for `child` to leave the running state.
bool wait_exited(const platform::Child& child, std::chrono::milliseconds timeout);

// Whether the process with id `pid` still runs after waiting up to `timeout` for it to end.
bool still_running_after(DWORD pid, std::chrono::milliseconds timeout);

// Ends the process with id `pid`, if it still runs (clean-up after a failed test). Only for a
// process known to run, or one whose handle we hold: an ended process's id may already name
// another process (see HeldProcess).
void terminate(DWORD pid);

// A process known only by its id, held from a moment it is known to run: while held, the id
// cannot go to another process, so waiting for it and ending it never touch anybody else's.
class HeldProcess {
public:
    HeldProcess() = default;
    explicit HeldProcess(DWORD pid);
    // Whether it still runs after waiting up to `timeout` for its end.
    [[nodiscard]] bool running_after(std::chrono::milliseconds timeout) const;
    // Ends it, if it still runs.
    void end() const;

private:
    platform::UniqueWinHandle handle_;
};

// Wine, not Windows: some tests check Wine's own outcome where it falls short of Windows.
[[nodiscard]] bool running_under_wine();

// A fresh empty folder below the temporary folder, removed by the destructor.
class TempDir {
public:
    explicit TempDir(const std::wstring& name);
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();
    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace wintest
