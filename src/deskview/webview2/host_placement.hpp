#pragma once
// A Win32 top-level window's placement in the framework's terms: logical pixels at the window's
// own DPI, the normal bounds from the placement the system keeps for the window (work-area
// coordinates turned into screen ones and back). Win32 only.

#include <windows.h>

#include <optional>

#include "deskview/placement.hpp"

namespace deskview::webview2 {

// The room a window has on the monitor it is on: that monitor's work area, the window's frame
// (how much larger than its client area it is) and its DPI. Device pixels, screen coordinates.
struct HostRoom {
    Rect work;
    Size frame;
    UINT dpi = 96;
};
[[nodiscard]] std::optional<HostRoom> host_room(HWND hwnd);

// Where `hwnd` is, maximised or not; minimised counts as the state it will be restored to.
[[nodiscard]] std::optional<WindowPlacement> host_placement(HWND hwnd);

// Puts the hidden window `hwnd` at `saved`, fitted onto the monitors there are now and never
// below `min_inner`; it stays hidden. True when it is to be shown maximised.
[[nodiscard]] bool restore_host_placement(HWND hwnd, const WindowPlacement& saved, std::optional<Size> min_inner);

}  // namespace deskview::webview2
