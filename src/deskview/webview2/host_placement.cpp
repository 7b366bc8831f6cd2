#include "deskview/webview2/host_placement.hpp"

#include <vector>

#include "platform/win32/text.hpp"

namespace deskview::webview2 {
namespace {

constexpr int kLogicalDpi = 96;

std::int32_t logical(LONG physical, UINT dpi) {
    return static_cast<std::int32_t>(::MulDiv(physical, kLogicalDpi, static_cast<int>(dpi)));
}
LONG physical(std::int32_t logical_value, UINT dpi) { return ::MulDiv(logical_value, static_cast<int>(dpi), kLogicalDpi); }

Rect logical_rect(const RECT& rect, UINT dpi) {
    return Rect{logical(rect.left, dpi), logical(rect.top, dpi), logical(rect.right - rect.left, dpi),
                logical(rect.bottom - rect.top, dpi)};
}

// How much larger than its client area the window's frame makes it, at `dpi`.
SIZE frame_size(HWND hwnd, UINT dpi) {
    RECT rect{0, 0, 0, 0};
    ::AdjustWindowRectExForDpi(&rect, static_cast<DWORD>(::GetWindowLongW(hwnd, GWL_STYLE)), FALSE,
                               static_cast<DWORD>(::GetWindowLongW(hwnd, GWL_EXSTYLE)), dpi);
    return {rect.right - rect.left, rect.bottom - rect.top};
}

std::optional<MONITORINFOEXW> monitor_info(HMONITOR monitor) {
    MONITORINFOEXW info{};
    info.cbSize = sizeof info;
    if (monitor == nullptr || !::GetMonitorInfoW(monitor, &info)) return std::nullopt;
    return info;
}

// Work-area ("workspace") coordinates are screen coordinates shifted by how far the work area of
// the window's monitor lies from that monitor's corner (a task bar at the top or the left).
POINT workspace_offset(const MONITORINFOEXW& info) {
    return {info.rcWork.left - info.rcMonitor.left, info.rcWork.top - info.rcMonitor.top};
}

MonitorId monitor_id(const MONITORINFOEXW& info, UINT dpi) {
    return MonitorId{platform::win32::narrow(info.szDevice), logical_rect(info.rcMonitor, dpi)};
}

std::vector<Monitor> monitors_at(UINT dpi) {
    struct Found {
        UINT dpi;
        std::vector<Monitor> monitors;
    } found{dpi, {}};
    ::EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR monitor, HDC, LPRECT, LPARAM data) -> BOOL {
            auto* into = reinterpret_cast<Found*>(data);
            if (auto info = monitor_info(monitor))
                into->monitors.push_back({monitor_id(*info, into->dpi), logical_rect(info->rcWork, into->dpi),
                                          (info->dwFlags & MONITORINFOF_PRIMARY) != 0});
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found.monitors;
}

}  // namespace

std::optional<HostRoom> host_room(HWND hwnd) {
    const auto info = monitor_info(::MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST));
    if (!info) return std::nullopt;
    const UINT dpi = ::GetDpiForWindow(hwnd);
    const SIZE frame = frame_size(hwnd, dpi);
    const RECT& work = info->rcWork;
    return HostRoom{Rect{work.left, work.top, work.right - work.left, work.bottom - work.top},
                    Size{static_cast<std::uint32_t>(frame.cx), static_cast<std::uint32_t>(frame.cy)}, dpi};
}

std::optional<WindowPlacement> host_placement(HWND hwnd) {
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    if (hwnd == nullptr || !::GetWindowPlacement(hwnd, &placement)) return std::nullopt;
    RECT normal = placement.rcNormalPosition;
    const auto info = monitor_info(::MonitorFromRect(&normal, MONITOR_DEFAULTTONEAREST));
    if (!info) return std::nullopt;
    const POINT offset = workspace_offset(*info);
    ::OffsetRect(&normal, offset.x, offset.y);
    // Logical pixels at the window's DPI: at another scale the same numbers are the same size.
    const UINT dpi = ::GetDpiForWindow(hwnd);
    const SIZE frame = frame_size(hwnd, dpi);
    Rect bounds{logical(normal.left, dpi), logical(normal.top, dpi),
                logical(normal.right - normal.left - frame.cx, dpi), logical(normal.bottom - normal.top - frame.cy, dpi)};
    // Minimised, the system says whether it comes back maximised; it never comes back minimised.
    const bool maximized = placement.showCmd == SW_SHOWMAXIMIZED ||
                           (placement.showCmd == SW_SHOWMINIMIZED && (placement.flags & WPF_RESTORETOMAXIMIZED) != 0);
    return WindowPlacement{bounds, maximized, monitor_id(*info, dpi)};
}

bool restore_host_placement(HWND hwnd, const WindowPlacement& saved, std::optional<Size> min_inner) {
    // The DPI the window has now; a window that lands on a monitor of another scale is told so
    // (WM_DPICHANGED) and keeps its logical size.
    const UINT dpi = ::GetDpiForWindow(hwnd);
    const SIZE frame = frame_size(hwnd, dpi);
    const Size logical_frame{static_cast<std::uint32_t>(logical(frame.cx, dpi)),
                             static_cast<std::uint32_t>(logical(frame.cy, dpi))};
    const FittedPlacement fitted = fit_placement(saved, monitors_at(dpi), min_inner, logical_frame);
    RECT outer{physical(fitted.normal.x, dpi), physical(fitted.normal.y, dpi), 0, 0};
    outer.right = outer.left + physical(fitted.normal.width, dpi) + frame.cx;
    outer.bottom = outer.top + physical(fitted.normal.height, dpi) + frame.cy;
    if (const auto info = monitor_info(::MonitorFromRect(&outer, MONITOR_DEFAULTTONEAREST))) {
        const POINT offset = workspace_offset(*info);
        ::OffsetRect(&outer, -offset.x, -offset.y);
    }
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    // Hidden: the normal bounds are set now, the window appears (maximised or not) when shown.
    placement.showCmd = SW_HIDE;
    placement.rcNormalPosition = outer;
    ::SetWindowPlacement(hwnd, &placement);
    return fitted.maximized;
}

}  // namespace deskview::webview2
