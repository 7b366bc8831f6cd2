/*
 * Works out where windows go: a first placement centred on a work area, a saved placement checked
 * against the present monitors, and the normal bounds to remember once a window fills its monitor.
 * A stored rectangle pairs the outer top-left corner with the inner size, so the placement
 * functions add the frame before they compare a window with a work area. Both shrink sizes through
 * fit_inner_size, minimums included. Results depend on the arguments alone; no state is kept
 * between calls.
 */
#include "deskview/placement.hpp"

#include <algorithm>

namespace deskview {

namespace {

// How much of the title bar must lie on a work area for the user to grab it: its height (the
// whole strip, from the window's top edge) and a width long enough to aim at.
constexpr std::int64_t kTitleBarHeight = 32;
constexpr std::int64_t kGrabWidth = 100;

// Ranges that lie apart give a negative difference, which the 0 turns into no overlap. For [0,
// 100) and [60, 200) the result is 100 - 60 = 40.
std::int64_t overlap(std::int64_t begin_a, std::int64_t end_a, std::int64_t begin_b, std::int64_t end_b) {
    return std::max<std::int64_t>(0, std::min(end_a, end_b) - std::max(begin_a, begin_b));
}

std::int64_t shared_area(const Rect& a, const Rect& b) {
    return overlap(a.x, a.right(), b.x, b.right()) * overlap(a.y, a.bottom(), b.y, b.bottom());
}

bool title_bar_reachable(const Rect& outer, const Rect& work) {
    // A window narrower than the grab width must have its whole width on the work area, since it
    // could never show 100. On a work area from 0 to 1920, a window 800 wide passes at x = 1820
    // and fails at 1821.
    const std::int64_t grab = std::min<std::int64_t>(kGrabWidth, outer.width);
    return outer.y >= work.y && outer.y + std::min<std::int64_t>(kTitleBarHeight, outer.height) <= work.bottom() &&
           overlap(outer.x, outer.right(), work.x, work.right()) >= grab;
}

// `start` moved so that [start, start + length) lies within [low, high); at `low` when it cannot.
std::int32_t clamp_into(std::int32_t start, std::int64_t length, std::int32_t low, std::int64_t high) {
    // The early return also keeps std::clamp's precondition that its low bound is not above its
    // high one. In [0, 1920) a length of 800 gives a last start of 1120, so 1500 becomes 1120; a
    // length of 2000 gives -80 and returns `low`.
    const std::int64_t last = high - length;
    if (last <= low) return low;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(start, low, last));
}

// `monitors` must not be empty, as the last resort is front(), and the result refers into that
// vector. Equal overlaps keep the earlier monitor; no overlap at all leaves `best` null and leads
// to the primary one.
const Monitor& fallback_monitor(const Rect& outer, const std::vector<Monitor>& monitors) {
    const Monitor* best = nullptr;
    std::int64_t best_area = 0;
    for (const Monitor& monitor : monitors) {
        const std::int64_t area = shared_area(outer, monitor.id.bounds);
        if (area > best_area) {
            best = &monitor;
            best_area = area;
        }
    }
    if (best != nullptr) return *best;
    const auto primary = std::find_if(monitors.begin(), monitors.end(), [](const Monitor& m) { return m.primary; });
    return primary != monitors.end() ? *primary : monitors.front();
}

}  // namespace

Size fit_inner_size(Size wanted, const Rect& work, Size frame) {
    const auto room = [](std::uint32_t want, std::int32_t space, std::uint32_t taken) {
        // Signed 64-bit arithmetic lets a frame larger than the space come out negative and be
        // raised to 1, instead of wrapping to a huge unsigned size. With 1040 of space and a frame
        // of 40, a wanted 1200 becomes 1000.
        const std::int64_t left = std::int64_t{space} - taken;
        return static_cast<std::uint32_t>(std::max<std::int64_t>(std::min<std::int64_t>(want, left), 1));
    };
    return Size{room(wanted.width, work.width, frame.width), room(wanted.height, work.height, frame.height)};
}

FirstPlacement first_placement(Size declared, std::optional<Size> min_inner, const Rect& work, Size frame) {
    std::optional<Size> least;
    if (min_inner) least = fit_inner_size(*min_inner, work, frame);
    Size inner = fit_inner_size(declared, work, frame);
    // `least` has already been fitted to the work area, so raising the size to it cannot make the
    // window outgrow that area again.
    if (least) inner = Size{std::max(inner.width, least->width), std::max(inner.height, least->height)};
    const std::int64_t outer_width = std::int64_t{inner.width} + frame.width;
    const std::int64_t outer_height = std::int64_t{inner.height} + frame.height;
    // Centred; a frame wider than the work area (nothing else can be) keeps its top-left on it.
    const auto centre = [](std::int32_t start, std::int32_t space, std::int64_t length) {
        return static_cast<std::int32_t>(start + std::max<std::int64_t>(0, (space - length) / 2));
    };
    // The frame counts for the centring but not for the stored size: 1200 inner plus 16 of frame
    // on a work area 1920 wide from 0 gives x = (1920 - 1216) / 2 = 352 and width 1200.
    const Rect normal{centre(work.x, work.width, outer_width), centre(work.y, work.height, outer_height),
                      static_cast<std::int32_t>(inner.width), static_cast<std::int32_t>(inner.height)};
    return FirstPlacement{normal, least};
}

FittedPlacement fit_placement(const WindowPlacement& saved, const std::vector<Monitor>& monitors,
                              std::optional<Size> min_inner, Size frame) {
    const Size least = min_inner.value_or(Size{1, 1});
    auto least_width = static_cast<std::int32_t>(std::max<std::uint32_t>(least.width, 1));
    auto least_height = static_cast<std::int32_t>(std::max<std::uint32_t>(least.height, 1));
    const auto frame_width = static_cast<std::int32_t>(frame.width);
    const auto frame_height = static_cast<std::int32_t>(frame.height);

    FittedPlacement fitted{saved.normal, saved.maximized};
    Rect& normal = fitted.normal;
    normal.width = std::max(normal.width, least_width);
    normal.height = std::max(normal.height, least_height);
    // This return also protects fallback_monitor below, which needs at least one monitor.
    if (monitors.empty()) return fitted;

    const Rect outer{normal.x, normal.y, normal.width + frame_width, normal.height + frame_height};
    const bool monitor_still_there = std::any_of(monitors.begin(), monitors.end(),
                                                 [&](const Monitor& m) { return m.id == saved.monitor; });
    const bool reachable = std::any_of(monitors.begin(), monitors.end(),
                                       [&](const Monitor& m) { return title_bar_reachable(outer, m.work_area); });
    // The title bar may be reachable on a monitor other than the saved one. If the saved monitor
    // is gone or has changed geometry, the window is refitted below even when its title bar can be
    // reached.
    if (monitor_still_there && reachable) return fitted;

    const Rect& work = fallback_monitor(outer, monitors).work_area;
    // A minimum larger than this work area would push the window off it again.
    const Size fitting_least = fit_inner_size(Size{static_cast<std::uint32_t>(least_width),
                                                   static_cast<std::uint32_t>(least_height)},
                                              work, frame);
    least_width = static_cast<std::int32_t>(fitting_least.width);
    least_height = static_cast<std::int32_t>(fitting_least.height);
    // The fitted minimum is applied last, so a frame that leaves no room still ends in a size of
    // at least 1. Sizes are settled before positions because clamp_into needs the final outer
    // length.
    normal.width = std::max(std::min(normal.width, work.width - frame_width), least_width);
    normal.height = std::max(std::min(normal.height, work.height - frame_height), least_height);
    normal.x = clamp_into(normal.x, std::int64_t{normal.width} + frame_width, work.x, work.right());
    normal.y = clamp_into(normal.y, std::int64_t{normal.height} + frame_height, work.y, work.bottom());
    return fitted;
}

std::optional<Rect> bounds_before_filling(std::span<const SeenBounds> seen, std::int64_t now_us) {
    if (seen.empty()) return std::nullopt;
    // Going from newest to oldest, the first entry old enough is the newest one that qualifies.
    // With now at 1,000,000 and entries at 0, 700,000 and 900,000, the last is 100,000 old and
    // skipped, and the one at 700,000 is returned. An age of exactly 250,000 is still too recent.
    for (auto it = seen.rbegin(); it != seen.rend(); ++it)
        if (now_us - it->at_us > kFillingStepsUs) return it->bounds;
    return seen.front().bounds;
}

}  // namespace deskview
