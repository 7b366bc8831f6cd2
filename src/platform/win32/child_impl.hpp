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
    // Declared last so it is destroyed first: its thread stops before anything else goes.
    win32::OutputDrain output;
};

namespace win32 {

// Where a started program's standard input comes from.
enum class StandardInput { inherit, null_device };

// Starts `options.program` (the job in `options` is not used: on Windows a running process is
// assigned afterwards). spawn() inherits the shell's standard input; kill_tree gives taskkill
// the null device.
[[nodiscard]] Result<Child> start_child(const LaunchOptions& options, StandardInput input);

}  // namespace win32
}  // namespace platform
