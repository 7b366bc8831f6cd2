#pragma once
// What a Child holds on Windows. Private to the platform layer (and its white-box tests).

#include <windows.h>

#include <cstdint>

#include "platform/process.hpp"
#include "platform/win32/output_drain.hpp"
#include "platform/win32/unique_win_handle.hpp"

namespace platform {

struct Child::Impl {
    Impl(UniqueWinHandle process_, DWORD pid_, UniqueWinHandle out, UniqueWinHandle err) noexcept
        : process(std::move(process_)), pid(pid_), output(std::move(out), std::move(err)) {}

    // Names exactly our process for as long as we hold it: its id cannot be reused meanwhile.
    UniqueWinHandle process;
    DWORD pid;
    // The main thread of a program started with a job, which waits suspended until Job::assign
    // has put it into the job (and then resumes it, whatever the outcome); empty otherwise.
    UniqueWinHandle suspended_thread;
    // Declared last so it is destroyed first: its thread stops before anything else goes.
    win32::OutputDrain output;
};

namespace win32 {

// Where a started program's standard input comes from.
enum class StandardInput { inherit, null_device };

// Starts `options.program`; with a job in `options`, suspended (see LaunchOptions). spawn()
// inherits the shell's standard input; kill_tree gives taskkill the null device.
[[nodiscard]] Result<Child> start_child(const LaunchOptions& options, StandardInput input);

// Lets a program that was started suspended run. If it cannot be resumed it is ended, so that
// nothing is left waiting forever; the error says why.
[[nodiscard]] Result<void> resume(Child::Impl& child);

}  // namespace win32
}  // namespace platform
