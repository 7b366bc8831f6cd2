#pragma once
// Where a window was when it closed, and where it goes when it opens again: the record kept
// between runs, and fitting that record onto the monitors there are now. Platform-neutral; each
// runtime measures its window and its monitors and hands them over in logical pixels.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "deskview/context.hpp"

namespace deskview {

// Logical pixels, in the desktop's coordinates (the primary monitor's top-left is usually 0, 0).
struct Rect {
    std::int32_t x = 0, y = 0;
    std::int32_t width = 0, height = 0;
    [[nodiscard]] std::int64_t right() const noexcept { return std::int64_t{x} + width; }
    [[nodiscard]] std::int64_t bottom() const noexcept { return std::int64_t{y} + height; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

// What tells a monitor apart from another: the name the system gives it and its geometry. A
// monitor with the same name but another geometry (another resolution, another arrangement) is
// another monitor as far as a saved place goes.
struct MonitorId {
    std::string name;
    Rect bounds;
    friend bool operator==(const MonitorId&, const MonitorId&) = default;
};

struct Monitor {
    MonitorId id;
    // The part windows may use: the monitor less the task bar and panels.
    Rect work_area;
    bool primary = false;
};

struct WindowPlacement {
    // The window's normal (not maximised) bounds: x, y its outer top-left corner (title bar and
    // frame included); width, height its inner size, the one the declaration's sizes speak of.
    Rect normal;
    bool maximized = false;
    // The monitor the window was on.
    MonitorId monitor;
    friend bool operator==(const WindowPlacement&, const WindowPlacement&) = default;
};

// What a runtime applies before the window is first shown.
struct FittedPlacement {
    Rect normal;  // as in WindowPlacement
    bool maximized = false;
    friend bool operator==(const FittedPlacement&, const FittedPlacement&) = default;
};

// The largest inner size, up to `wanted` in each direction, whose window (`frame` added) fits in
// `work`; never below 1 × 1, even when the frame alone does not fit.
[[nodiscard]] Size fit_inner_size(Size wanted, const Rect& work, Size frame = {});

// A window's bounds and minimum when no placement of the user's is known.
struct FirstPlacement {
    Rect normal;                   // as in WindowPlacement: outer top-left, inner size
    std::optional<Size> min_inner;  // the minimum inner size the window is given
    friend bool operator==(const FirstPlacement&, const FirstPlacement&) = default;
};

// The first bounds of a window declared `declared` (inner) with at least `min_inner`, on the
// monitor whose work area is `work`: each size stays as declared where it fits and is shrunk to
// the work area where it does not (a declared size larger than the screen leaves controls where
// nobody can reach them); the size is never below the minimum so fitted; the whole window
// (`frame` added) is centred on the work area. Any one unit will do (logical or device pixels), as
// long as all four arguments share it.
[[nodiscard]] FirstPlacement first_placement(Size declared, std::optional<Size> min_inner, const Rect& work,
                                             Size frame = {});

// Fits `saved` onto `monitors` (those there are now):
// - never smaller than `min_inner` (nor than 1 × 1);
// - on a monitor that still exists (same name and geometry) the window stays where it was as long
//   as its title bar can be reached on some monitor's work area;
// - otherwise (its monitor is gone, or its title bar is off every work area) it is moved fully
//   onto the work area of the monitor it overlaps most, else of the primary one, and shrunk to fit
//   it if needed (but never below `min_inner`, itself shrunk to that work area where larger);
// - maximised stays maximised: it is maximised on the monitor its normal bounds are on.
// `frame` is how much the window's outer size exceeds its inner size (title bar and borders), as
// far as the runtime knows it before the window is shown. No monitors: only the size is checked.
[[nodiscard]] FittedPlacement fit_placement(const WindowPlacement& saved, const std::vector<Monitor>& monitors,
                                            std::optional<Size> min_inner, Size frame = {});

// The bounds a window reported while in its normal state, and when (microseconds of a monotonic
// clock).
struct SeenBounds {
    Rect bounds;
    std::int64_t at_us = 0;
};

// How long before the window manager says a window fills its monitor the bounds it reported are
// taken for steps of that change: it reports them together, while no person moves a window and
// maximises it within a quarter of a second.
inline constexpr std::int64_t kFillingStepsUs = 250'000;

// The normal bounds of a window that has just come to fill its monitor (maximised or full screen),
// from the bounds it reported while still normal, oldest first. The window manager may report the
// window's new place or size, or bounds read half-way through the change, before the state that
// explains them: the normal bounds are the newest seen before `now_us` less kFillingStepsUs, or
// the oldest when all are later; nothing when none was seen.
[[nodiscard]] std::optional<Rect> bounds_before_filling(std::span<const SeenBounds> seen, std::int64_t now_us);

}  // namespace deskview
