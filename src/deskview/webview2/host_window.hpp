#pragma once
// The Win32 top-level window a web view lives in. Win32 only; it knows nothing of the web view.
//
// All of it belongs on the thread that created it (the UI thread): its window procedure runs
// there and calls the events from there.

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>

#include "deskview/context.hpp"
#include "deskview/placement.hpp"
#include "platform/result.hpp"

namespace deskview::webview2 {

// Destroying a HostWindow destroys its window if it is still there, without calling any event.
class HostWindow {
public:
    // Each one may be empty; none is called before create() returns. None of them may destroy
    // the HostWindow, except `destroyed`.
    struct Events {
        // The user asked to close (title bar, Alt+F4, task bar). The window is destroyed right
        // after this returns: the close is never held back.
        std::function<void()> close_requested;
        // The client area changed size (physical pixels); the web view has to follow it.
        std::function<void(RECT client)> resized;
        // The window's top-left corner moved (screen coordinates, physical pixels).
        std::function<void(int x, int y)> moved;
        // The window itself got or lost the keyboard focus.
        std::function<void(bool focused)> focus_changed;
        // The window became the active one, not minimised and with no dialog of its own on top,
        // and did not get the keyboard itself on the way (when it does, focus_changed says so):
        // whatever it holds should have the keyboard now.
        std::function<void()> activated;
        // The window's DPI changed; it already has its new size. 1.0 is 96 DPI.
        std::function<void(double scale)> scale_changed;
        // The window is being destroyed; its child windows still exist. Called once.
        std::function<void()> destroyed;
    };

    // Creates the window from `declaration`, hidden whatever the declaration says: its title,
    // its first client size (the declared inner size at the window's own DPI, shrunk to the work
    // area of its monitor where larger), centred on that work area when asked, its minimum (shrunk
    // the same way, on whatever monitor the window is) and maximum size, which of resize,
    // maximize, minimize and close the user may do, its decorations, whether it stays above or
    // below the others and has a task bar button; the first show() makes it maximised, full
    // screen or not activated as declared. With an `owner`, the window is owned by it
    // (kept above it, destroyed with it) and centred on it. On failure nothing is left behind.
    static platform::Result<std::unique_ptr<HostWindow>> create(const WindowSpec& declaration, Events events,
                                                                HWND owner = nullptr);

    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;
    ~HostWindow();

    // Null once the window is destroyed.
    [[nodiscard]] HWND hwnd() const noexcept { return hwnd_; }
    // Physical pixels; empty once the window is destroyed.
    [[nodiscard]] RECT client_rect() const;

    // The first show after restore_placement() of a maximised placement shows it maximised.
    void show();
    [[nodiscard]] bool visible() const noexcept;
    // Where the window is (see Window::placement); nothing once it is destroyed.
    [[nodiscard]] std::optional<WindowPlacement> placement() const;
    // Before the first show(): puts the window at `saved`, fitted onto today's monitors.
    void restore_placement(const WindowPlacement& saved);
    // Back to its normal size and place when minimised; nothing otherwise.
    void restore();
    // Brings the window to the foreground and activates it, as far as the system lets a program;
    // true then. While one of its dialogs is open (the window is disabled) that dialog comes
    // forward instead and keeps the keyboard: false.
    bool focus();
    // Whether the user works in this window now: it is the foreground window, not minimised, and
    // waits for no dialog of its own.
    [[nodiscard]] bool in_front() const;
    // The window does not take the icons over: they must outlive it (shared icons do).
    void set_icons(HICON big_icon, HICON small_icon);
    // Destroys the window now; `destroyed` is called on the way.
    void close();
    // Asks the window to close as its close button does: `close_requested`, then `destroyed`.
    void request_close();
    // Whether the window is being destroyed or is gone: true from the moment its destruction is
    // decided, before the system tells the window itself (others may hear of it first).
    [[nodiscard]] bool going() const noexcept { return going_ || hwnd_ == nullptr; }

private:
    HostWindow(std::optional<Size> min_inner, std::optional<Size> max_inner, Events events);
    static LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    void place_first(const WindowSpec& declaration, HWND owner);

    HWND hwnd_ = nullptr;
    bool created_ = false;  // until then the window only answers its size limits
    std::optional<Size> min_inner_, max_inner_;
    bool show_maximized_ = false;  // the first show maximises
    bool fullscreen_ = false;      // the first show covers the monitor
    bool activate_ = true;         // false: the first show leaves the focus where it is
    bool keep_below_ = false;
    bool going_ = false;
    bool focus_heard_ = false;     // WM_SETFOCUS came while an activation was handled
    Events events_;
};

// What Alt+F4 does to the top-level window `window` is in, for a key the window never heard (one
// pressed in the web view, whose own window has the keyboard): the window's close command, posted
// as the system's default handling of the key posts it, so the window closes from the loop and
// through its usual close path. Nothing when the window's close is turned off.
void post_close_key(HWND window);

}  // namespace deskview::webview2
