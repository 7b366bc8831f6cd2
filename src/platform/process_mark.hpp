#pragma once
// A started process named so that a later run of this program can recognise it, and end it, when
// an earlier run left it behind (on Linux, where the job could only be held together by its
// guard and the guard and the program were killed alone). On Windows the job object never leaves
// anything behind: marks are neither taken nor kept there.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.hpp"
#include "platform/result.hpp"

namespace platform {

// The pid alone may go to another process; with the moment the process started and its program
// it cannot.
struct ProcessMark {
    std::uint32_t pid = 0;
    std::uint64_t start_time = 0;  // in the system's own units (Linux: clock ticks after boot)
    std::string program;           // the executable's path
    friend bool operator==(const ProcessMark&, const ProcessMark&) = default;
};

// The mark of `child` while it runs; nothing when it has ended or the system cannot tell.
[[nodiscard]] std::optional<ProcessMark> mark_of(const Child& child);

// Whether the marked process still runs as itself (an ended one waiting to be reaped does not).
[[nodiscard]] bool still_runs(const ProcessMark& mark);

// SIGKILLs the marked process, if it still runs as itself, and what it started that can still be
// found: its descendants and the members of its session. Does not wait for them to end.
[[nodiscard]] Result<void> end_marked_tree(const ProcessMark& mark) noexcept;

// Keeps one mark, called `name`, for `identifier`: in the user's runtime folder (private to the
// user and emptied when the login ends), else in the application's state folder. Replaces the
// one kept before.
[[nodiscard]] Result<void> keep_mark(std::string_view identifier, std::string_view name, const ProcessMark& mark);

// The mark kept under `name`; nothing when there is none or it cannot be read.
[[nodiscard]] std::optional<ProcessMark> kept_mark(std::string_view identifier, std::string_view name);

// Removes the mark kept under `name`, if any.
void forget_mark(std::string_view identifier, std::string_view name) noexcept;

}  // namespace platform
