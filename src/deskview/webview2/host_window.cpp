#include "deskview/webview2/host_window.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "deskview/webview2/host_placement.hpp"
#include "platform/win32/text.hpp"

namespace deskview::webview2 {
namespace {

constexpr wchar_t kClassName[] = L"DeskViewHostWindow";

// Sizes in the declaration are logical pixels, 96 to the inch.
int physical(std::uint32_t logical, UINT dpi) { return ::MulDiv(static_cast<int>(logical), static_cast<int>(dpi), 96); }

DWORD style_for(const WindowSpec& declaration) {
    // WS_CLIPCHILDREN: the web view's own window covers the client area, and the background
    // must not be painted over it on every resize.
    DWORD style = WS_CLIPCHILDREN;
    // Without decorations (or full screen): no title bar and no frame, the system menu kept for
    // Alt+F4.
    style |= declaration.decorations && !declaration.fullscreen ? WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU
                                                                : WS_POPUP | WS_SYSMENU;
    if (declaration.resizable && declaration.decorations && !declaration.fullscreen) style |= WS_THICKFRAME;
    if (declaration.maximizable) style |= WS_MAXIMIZEBOX;
    if (declaration.minimizable) style |= WS_MINIMIZEBOX;
    return style;
}

DWORD extended_style_for(const WindowSpec& declaration) {
    DWORD style = 0;
    if (declaration.always_on_top) style |= WS_EX_TOPMOST;
    // A tool window has no button on the task bar (nor in Alt+Tab).
    if (declaration.skip_taskbar) style |= WS_EX_TOOLWINDOW;
    return style;
}

// The whole window's size for a client area of `inner` logical pixels at `dpi`, with the frame
// the window's own styles give it at that DPI.
SIZE outer_size(HWND hwnd, Size inner, UINT dpi) {
    RECT rect{0, 0, physical(inner.width, dpi), physical(inner.height, dpi)};
    ::AdjustWindowRectExForDpi(&rect, static_cast<DWORD>(::GetWindowLongW(hwnd, GWL_STYLE)), FALSE,
                               static_cast<DWORD>(::GetWindowLongW(hwnd, GWL_EXSTYLE)), dpi);
    return {rect.right - rect.left, rect.bottom - rect.top};
}

Size physical_size(Size logical, UINT dpi) {
    return Size{static_cast<std::uint32_t>(physical(logical.width, dpi)),
                static_cast<std::uint32_t>(physical(logical.height, dpi))};
}

// The top-left corner that centres a window of `outer` size on `owner` when there is one, else on
// the work area (the screen less the task bar) of the monitor the window is on. A window larger
// than the work area keeps its title bar on the screen, where the user can still grab it.
POINT centred(HWND hwnd, SIZE outer, HWND owner) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    const HWND anchor = owner != nullptr ? owner : hwnd;
    if (!::GetMonitorInfoW(::MonitorFromWindow(anchor, MONITOR_DEFAULTTONEAREST), &monitor)) return {0, 0};
    const RECT& work = monitor.rcWork;
    RECT around = work;
    if (owner != nullptr) ::GetWindowRect(owner, &around);
    LONG x = around.left + (around.right - around.left - outer.cx) / 2;
    LONG y = around.top + (around.bottom - around.top - outer.cy) / 2;
    x = std::min(x, work.right - outer.cx);
    y = std::min(y, work.bottom - outer.cy);
    return {std::max(x, work.left), std::max(y, work.top)};
}

}  // namespace

HostWindow::HostWindow(std::optional<Size> min_inner, std::optional<Size> max_inner, Events events)
    : min_inner_(min_inner), max_inner_(max_inner), events_(std::move(events)) {}

platform::Result<std::unique_ptr<HostWindow>> HostWindow::create(const WindowSpec& declaration, Events events,
                                                                 HWND owner) {
    static const platform::Result<void> registered = []() -> platform::Result<void> {
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = &HostWindow::window_procedure;
        window_class.hInstance = ::GetModuleHandleW(nullptr);
        window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        window_class.lpszClassName = kClassName;
        if (::RegisterClassExW(&window_class) == 0) return platform::last_error();
        return {};
    }();
    if (!registered) return registered.error();

    std::unique_ptr<HostWindow> window(
        new HostWindow(declaration.min_inner_size, declaration.max_inner_size, std::move(events)));
    window->show_maximized_ = declaration.maximized;
    window->fullscreen_ = declaration.fullscreen;
    window->activate_ = declaration.focus;
    window->keep_below_ = declaration.always_on_bottom;
    const std::wstring title = platform::win32::widen(declaration.title);
    // No WS_VISIBLE, whatever the declaration says: the caller shows the window once its
    // content is ready. The size and place are set once the window exists and knows its DPI.
    const HWND hwnd = ::CreateWindowExW(extended_style_for(declaration), kClassName, title.c_str(), style_for(declaration), CW_USEDEFAULT,
                                        CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, owner, nullptr,
                                        ::GetModuleHandleW(nullptr), nullptr);
    if (hwnd == nullptr) return platform::last_error();
    window->hwnd_ = hwnd;
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window.get()));
    // The close box, Alt+F4 and the task bar's close all go through the system menu's entry.
    if (!declaration.closable) ::EnableMenuItem(::GetSystemMenu(hwnd, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
    window->place_first(declaration, owner);
    // Events only from here on: the caller gets the window only when create() returns, and
    // reads its first size from it then.
    window->created_ = true;
    return window;
}

void HostWindow::place_first(const WindowSpec& declaration, HWND owner) {
    // The DPI is the one of the monitor the system put the window on; centring keeps it there.
    SIZE outer = outer_size(hwnd_, declaration.inner_size, ::GetDpiForWindow(hwnd_));
    UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
    POINT at{0, 0};
    std::optional<FirstPlacement> first;
    // A declared size larger than the monitor's work area would leave part of the page where
    // nobody can reach it (1400 x 900 at 150 % on a 1920 x 1080 laptop): fitted to it.
    if (const auto room = host_room(hwnd_)) {
        std::optional<Size> least;
        if (min_inner_) least = physical_size(*min_inner_, room->dpi);
        first = first_placement(physical_size(declaration.inner_size, room->dpi), least, room->work, room->frame);
        outer = {first->normal.width + static_cast<LONG>(room->frame.width),
                 first->normal.height + static_cast<LONG>(room->frame.height)};
    }
    if (owner != nullptr || (declaration.center && !first)) {
        at = centred(hwnd_, outer, owner);
    } else if (declaration.center) {
        at = {first->normal.x, first->normal.y};
    } else {
        flags |= SWP_NOMOVE;
    }
    ::SetWindowPos(hwnd_, nullptr, at.x, at.y, outer.cx, outer.cy, flags);
}

HostWindow::~HostWindow() {
    if (hwnd_ == nullptr) return;
    const HWND hwnd = std::exchange(hwnd_, nullptr);
    // Detached first: no event may reach an object on its way out.
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    ::DestroyWindow(hwnd);
}

RECT HostWindow::client_rect() const {
    RECT rect{};
    if (hwnd_ != nullptr) ::GetClientRect(hwnd_, &rect);
    return rect;
}

void HostWindow::show() {
    if (hwnd_ == nullptr) return;
    if (std::exchange(fullscreen_, false)) {
        // The whole monitor it is on, task bar included.
        MONITORINFO monitor{};
        monitor.cbSize = sizeof monitor;
        if (::GetMonitorInfoW(::MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &monitor)) {
            const RECT& area = monitor.rcMonitor;
            ::SetWindowPos(hwnd_, nullptr, area.left, area.top, area.right - area.left, area.bottom - area.top,
                           SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }
    const bool maximized = std::exchange(show_maximized_, false);
    // The first show only may keep the focus where it is (the declaration's `focus`).
    const int how = maximized ? SW_SHOWMAXIMIZED : std::exchange(activate_, true) ? SW_SHOW : SW_SHOWNOACTIVATE;
    ::ShowWindow(hwnd_, how);
}

std::optional<WindowPlacement> HostWindow::placement() const { return host_placement(hwnd_); }

void HostWindow::restore_placement(const WindowPlacement& saved) {
    if (hwnd_ != nullptr) show_maximized_ = restore_host_placement(hwnd_, saved, min_inner_);
}

bool HostWindow::visible() const noexcept { return hwnd_ != nullptr && ::IsWindowVisible(hwnd_); }

void HostWindow::restore() {
    if (hwnd_ != nullptr && ::IsIconic(hwnd_)) ::ShowWindow(hwnd_, SW_RESTORE);
}

bool HostWindow::focus() {
    if (hwnd_ == nullptr) return false;
    if (!::IsWindowEnabled(hwnd_)) {
        // What a click on the window does too: its dialog is what the user has to answer.
        ::SetForegroundWindow(::GetLastActivePopup(hwnd_));
        return false;
    }
    ::SetForegroundWindow(hwnd_);
    return true;
}

bool HostWindow::in_front() const {
    return hwnd_ != nullptr && ::GetForegroundWindow() == hwnd_ && !::IsIconic(hwnd_) && ::IsWindowEnabled(hwnd_);
}

void post_close_key(HWND window) {
    const HWND top = window != nullptr ? ::GetAncestor(window, GA_ROOT) : nullptr;
    if (top == nullptr) return;
    // The same rule as the close box: a greyed close entry in the system menu closes nothing.
    const UINT state = ::GetMenuState(::GetSystemMenu(top, FALSE), SC_CLOSE, MF_BYCOMMAND);
    if (state != static_cast<UINT>(-1) && (state & (MF_GRAYED | MF_DISABLED)) != 0) return;
    ::PostMessageW(top, WM_SYSCOMMAND, SC_CLOSE, 0);
}

void HostWindow::set_icons(HICON big_icon, HICON small_icon) {
    if (hwnd_ == nullptr) return;
    // Small first: Wine hands both to the X server (_NET_WM_ICON) only when the big one is set,
    // reading the small one from the window at that moment. Windows takes either order.
    ::SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small_icon));
    ::SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big_icon));
}

void HostWindow::close() {
    if (hwnd_ == nullptr) return;
    going_ = true;
    ::DestroyWindow(hwnd_);
}

void HostWindow::request_close() {
    if (hwnd_ != nullptr) ::SendMessageW(hwnd_, WM_CLOSE, 0, 0);
}

LRESULT CALLBACK HostWindow::window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    // Null before create() attaches the object and from WM_DESTROY on.
    auto* self = reinterpret_cast<HostWindow*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self == nullptr) return ::DefWindowProcW(hwnd, message, wparam, lparam);
    return self->handle(hwnd, message, wparam, lparam);
}

LRESULT HostWindow::handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (!created_ && message != WM_GETMINMAXINFO) return ::DefWindowProcW(hwnd, message, wparam, lparam);
    switch (message) {
        case WM_WINDOWPOSCHANGING:
            if (keep_below_) {
                // Below every other window, whatever activates it.
                auto* position = reinterpret_cast<WINDOWPOS*>(lparam);
                position->hwndInsertAfter = HWND_BOTTOM;
                position->flags &= ~static_cast<UINT>(SWP_NOZORDER);
            }
            return ::DefWindowProcW(hwnd, message, wparam, lparam);
        case WM_GETMINMAXINFO: {
            // The declared limits are for the client area in logical pixels; the system wants
            // the whole window in physical pixels, at the DPI the window has now.
            auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
            const UINT dpi = ::GetDpiForWindow(hwnd);
            if (min_inner_) {
                SIZE outer = outer_size(hwnd, *min_inner_, dpi);
                // Never more than the work area of the monitor the window is on now: a minimum
                // larger than the screen would hold part of the window off it.
                if (const auto room = host_room(hwnd)) {
                    const Size inner = fit_inner_size(physical_size(*min_inner_, room->dpi), room->work, room->frame);
                    outer = {static_cast<LONG>(inner.width + room->frame.width),
                             static_cast<LONG>(inner.height + room->frame.height)};
                }
                info->ptMinTrackSize = {outer.cx, outer.cy};
            }
            if (max_inner_) {
                const SIZE outer = outer_size(hwnd, *max_inner_, dpi);
                info->ptMaxTrackSize = {outer.cx, outer.cy};
            }
            return 0;
        }
        case WM_DPICHANGED: {
            // The system's suggestion keeps the window's logical size and the point the user
            // dragged it by; taking it is what makes the window look the same on the new monitor.
            const RECT& suggested = *reinterpret_cast<const RECT*>(lparam);
            ::SetWindowPos(hwnd, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                           suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
            if (events_.scale_changed) events_.scale_changed(HIWORD(wparam) / 96.0);
            return 0;
        }
        case WM_SIZE:
            if (events_.resized) events_.resized(client_rect());
            return 0;
        case WM_MOVE:
            if (events_.moved) {
                RECT window{};
                ::GetWindowRect(hwnd, &window);
                events_.moved(window.left, window.top);
            }
            return 0;
        case WM_ACTIVATE: {
            // The default handling gives the window itself the keyboard unless it is minimised,
            // and WM_SETFOCUS says so. Where the keyboard was in the window already, no WM_SETFOCUS
            // comes, and the page would stay without it (a screen reader then finds nothing until
            // a click): the activation says it instead. A minimised window takes no keyboard, and
            // one waiting for its dialog is not activated but the dialog is.
            focus_heard_ = false;
            ::DefWindowProcW(hwnd, message, wparam, lparam);
            const bool active = LOWORD(wparam) != WA_INACTIVE && HIWORD(wparam) == 0;
            if (active && !std::exchange(focus_heard_, false) && ::IsWindowEnabled(hwnd) && events_.activated)
                events_.activated();
            return 0;
        }
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            if (message == WM_SETFOCUS) focus_heard_ = true;
            if (events_.focus_changed) events_.focus_changed(message == WM_SETFOCUS);
            return 0;
        case WM_CLOSE:
            // The application's hook runs while everything is still there; then the default
            // handling destroys the window. A hook that closed it already leaves nothing to do.
            if (events_.close_requested) events_.close_requested();
            if (!::IsWindow(hwnd)) return 0;
            going_ = true;  // the default handling destroys it
            break;
        case WM_DESTROY: {
            // From here on the window procedure no longer reaches this object, so the callback
            // may destroy it; the callback itself is moved out first so that it outlives that.
            ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            hwnd_ = nullptr;
            auto destroyed = std::move(events_.destroyed);
            if (destroyed) destroyed();
            return 0;
        }
        default:
            break;
    }
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace deskview::webview2
