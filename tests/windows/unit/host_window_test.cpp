// The host window's own behaviour, seen from inside its process: what it answers, which events it
// raises, and that it is safe to lose from inside its own events. Wine creates no window without
// a display, so tests/windows/e2e/test_host_window.py runs this on an Xvfb (at 96 DPI); how the
// window looks on the X server is tested there too.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "deskview/webview2/host_window.hpp"
#include "deskview/webview2/session_window.hpp"

namespace {

using deskview::Size;
using deskview::WindowSpec;
using deskview::webview2::HostWindow;
using deskview::webview2::SessionWindow;
using deskview::webview2::post_close_key;

// Dispatches what is queued for this thread, as the loop's next turns would.
void run_queued() {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
}

WindowSpec declaration() {
    WindowSpec declared;
    declared.title = "苒垣智能 · 进销存管理系统";
    declared.inner_size = {800, 500};
    declared.min_inner_size = Size{400, 300};
    declared.center = true;
    declared.visible = true;  // created hidden all the same
    return declared;
}

std::unique_ptr<HostWindow> create(const WindowSpec& declared, HostWindow::Events events = {}) {
    auto created = HostWindow::create(declared, std::move(events));
    if (!created) ADD_FAILURE() << created.error().message;
    return created ? std::move(created).value() : nullptr;
}

// A window, closable or not, that writes its close request and its destruction into `seen`.
std::unique_ptr<HostWindow> recording_close(bool closable, std::vector<std::string>& seen) {
    HostWindow::Events events;
    events.close_requested = [&seen] { seen.push_back("close requested"); };
    events.destroyed = [&seen] { seen.push_back("destroyed"); };
    WindowSpec declared = declaration();
    declared.closable = closable;
    return create(declared, std::move(events));
}

SIZE frame_of(HWND hwnd) {
    RECT window{}, client{};
    ::GetWindowRect(hwnd, &window);
    ::GetClientRect(hwnd, &client);
    return {window.right - window.left - client.right, window.bottom - window.top - client.bottom};
}

// What the window answers to WM_GETMINMAXINFO, as client sizes; 0 where it left a value alone.
struct Limits {
    SIZE min, max;
};
Limits limits_of(HWND hwnd) {
    MINMAXINFO info{};
    ::SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    const SIZE frame = frame_of(hwnd);
    auto client = [&](POINT outer) {
        return outer.x == 0 ? SIZE{0, 0} : SIZE{outer.x - frame.cx, outer.y - frame.cy};
    };
    return {client(info.ptMinTrackSize), client(info.ptMaxTrackSize)};
}

TEST(HostWindow, IsCreatedHiddenWithItsTitleAndItsDeclaredClientSize) {
    const auto window = create(declaration());
    ASSERT_TRUE(window);
    EXPECT_FALSE(::IsWindowVisible(window->hwnd()));
    wchar_t title[64] = {};
    ::GetWindowTextW(window->hwnd(), title, 64);
    EXPECT_EQ(std::wstring(title), L"苒垣智能 · 进销存管理系统");
    const RECT client = window->client_rect();
    EXPECT_EQ(client.right - client.left, 800);
    EXPECT_EQ(client.bottom - client.top, 500);
    window->show();
    EXPECT_TRUE(::IsWindowVisible(window->hwnd()));
}

TEST(HostWindow, CentresOnTheWorkAreaOnlyWhenDeclared) {
    auto declared = declaration();
    const auto centred = create(declared);
    declared.center = false;
    const auto placed_by_system = create(declared);
    ASSERT_TRUE(centred && placed_by_system);

    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ::GetMonitorInfoW(::MonitorFromWindow(centred->hwnd(), MONITOR_DEFAULTTONEAREST), &monitor);
    const RECT& work = monitor.rcWork;
    RECT window{};
    ::GetWindowRect(centred->hwnd(), &window);
    const LONG width = window.right - window.left, height = window.bottom - window.top;
    // Centred, or held at the work area's corner when it does not fit.
    EXPECT_EQ(window.left, std::max(work.left, work.left + (work.right - work.left - width) / 2));
    EXPECT_EQ(window.top, std::max(work.top, work.top + (work.bottom - work.top - height) / 2));

    RECT other{};
    ::GetWindowRect(placed_by_system->hwnd(), &other);
    EXPECT_FALSE(other.left == window.left && other.top == window.top) << "not centred when not asked";
    EXPECT_EQ(placed_by_system->client_rect().right, 800) << "sized all the same";
}

TEST(HostWindow, AnswersTheDeclaredLimitsAsClientSizes) {
    struct Case {
        const char* what;
        std::optional<Size> min, max;
        SIZE expected_min, expected_max;
    };
    const Case cases[] = {
        {"minimum only", Size{400, 300}, std::nullopt, {400, 300}, {0, 0}},
        {"both", Size{400, 300}, Size{1000, 700}, {400, 300}, {1000, 700}},
        {"neither", std::nullopt, std::nullopt, {0, 0}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto declared = declaration();
        declared.min_inner_size = c.min;
        declared.max_inner_size = c.max;
        const auto window = create(declared);
        ASSERT_TRUE(window);
        const Limits limits = limits_of(window->hwnd());
        EXPECT_EQ(limits.min.cx, c.expected_min.cx);
        EXPECT_EQ(limits.min.cy, c.expected_min.cy);
        EXPECT_EQ(limits.max.cx, c.expected_max.cx);
        EXPECT_EQ(limits.max.cy, c.expected_max.cy);
    }
}

TEST(HostWindow, TakesItsStylesFromTheDeclaration) {
    struct Case {
        const char* what;
        bool resizable, maximizable, minimizable;
        DWORD present, absent;
    };
    const Case cases[] = {
        {"all", true, true, true, WS_THICKFRAME | WS_MAXIMIZEBOX | WS_MINIMIZEBOX, 0},
        {"fixed size", false, true, true, WS_MAXIMIZEBOX | WS_MINIMIZEBOX, WS_THICKFRAME},
        {"no maximize", true, false, true, WS_THICKFRAME | WS_MINIMIZEBOX, WS_MAXIMIZEBOX},
        {"no minimize", true, true, false, WS_THICKFRAME | WS_MAXIMIZEBOX, WS_MINIMIZEBOX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto declared = declaration();
        declared.resizable = c.resizable;
        declared.maximizable = c.maximizable;
        declared.minimizable = c.minimizable;
        const auto window = create(declared);
        ASSERT_TRUE(window);
        const auto style = static_cast<DWORD>(::GetWindowLongW(window->hwnd(), GWL_STYLE));
        EXPECT_EQ(style & c.present, c.present);
        EXPECT_EQ(style & c.absent, 0u);
        EXPECT_EQ(window->client_rect().right, 800) << "the client size does not depend on the frame";
    }
}

TEST(HostWindow, TakesItsDecorationsLayerAndTaskBarButtonFromTheDeclaration) {
    struct Case {
        const char* what;
        bool decorations, always_on_top, skip_taskbar;
        DWORD style_present, style_absent, extended_present, extended_absent;
    };
    const Case cases[] = {
        {"as usual", true, false, false, WS_CAPTION | WS_THICKFRAME, WS_POPUP, 0, WS_EX_TOPMOST | WS_EX_TOOLWINDOW},
        {"no decorations", false, false, false, WS_POPUP | WS_SYSMENU, WS_CAPTION | WS_THICKFRAME, 0, 0},
        {"always on top", true, true, false, WS_CAPTION, 0, WS_EX_TOPMOST, WS_EX_TOOLWINDOW},
        {"no task bar button", true, false, true, WS_CAPTION, 0, WS_EX_TOOLWINDOW, WS_EX_TOPMOST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto declared = declaration();
        declared.decorations = c.decorations;
        declared.always_on_top = c.always_on_top;
        declared.skip_taskbar = c.skip_taskbar;
        const auto window = create(declared);
        ASSERT_TRUE(window);
        const auto style = static_cast<DWORD>(::GetWindowLongW(window->hwnd(), GWL_STYLE));
        const auto extended = static_cast<DWORD>(::GetWindowLongW(window->hwnd(), GWL_EXSTYLE));
        EXPECT_EQ(style & c.style_present, c.style_present);
        EXPECT_EQ(style & c.style_absent, 0u);
        EXPECT_EQ(extended & c.extended_present, c.extended_present);
        EXPECT_EQ(extended & c.extended_absent, 0u);
        EXPECT_EQ(window->client_rect().right, 800) << "the client size does not depend on the frame";
    }
}

TEST(HostWindow, ItsFirstShowIsMaximisedOrFullScreenWhenDeclared) {
    auto declared = declaration();
    declared.maximized = true;
    const auto maximised = create(declared);
    ASSERT_TRUE(maximised);
    maximised->show();
    EXPECT_TRUE(::IsZoomed(maximised->hwnd()));

    declared.maximized = false;
    declared.fullscreen = true;
    const auto full = create(declared);
    ASSERT_TRUE(full);
    full->show();
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ::GetMonitorInfoW(::MonitorFromWindow(full->hwnd(), MONITOR_DEFAULTTONEAREST), &monitor);
    RECT covered{};
    ::GetWindowRect(full->hwnd(), &covered);
    EXPECT_TRUE(::EqualRect(&covered, &monitor.rcMonitor));
    EXPECT_EQ(static_cast<DWORD>(::GetWindowLongW(full->hwnd(), GWL_STYLE)) & WS_CAPTION, 0u);
}

TEST(HostWindow, ACloseRequestRunsTheHookThenDestroysTheWindow) {
    // The close button's message, and the program asking for the same (also for a window whose
    // close button is disabled: the program may always close its own window).
    const struct {
        const char* name;
        bool closable;
        void (*close)(HostWindow&);
    } cases[] = {
        {"WM_CLOSE", true, [](HostWindow& window) { ::SendMessageW(window.hwnd(), WM_CLOSE, 0, 0); }},
        {"request_close", true, [](HostWindow& window) { window.request_close(); }},
        {"request_close, not closable", false, [](HostWindow& window) { window.request_close(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> seen;
        const auto window = recording_close(c.closable, seen);
        ASSERT_TRUE(window);
        const HWND hwnd = window->hwnd();
        c.close(*window);
        EXPECT_EQ(seen, (std::vector<std::string>{"close requested", "destroyed"}));
        EXPECT_FALSE(::IsWindow(hwnd));
        EXPECT_EQ(window->hwnd(), nullptr);
        window->show();  // harmless once the window is gone
        window->close();
        window->request_close();
        EXPECT_EQ(seen.size(), 2u);
    }
}

// The system asks the top-level windows of a program whether the session may end, then tells
// them it does; the runtime's own hidden one answers for the program.
TEST(SessionWindow, AllowsTheEndAndRunsTheHandlerOnceWhenTheSessionReallyEnds) {
    auto created = SessionWindow::create();
    ASSERT_TRUE(created) << created.error().message;
    const auto session = std::move(created).value();
    int ended = 0;
    session->on_end([&] { ++ended; });
    const HWND hwnd = ::FindWindowW(L"DeskViewSession", nullptr);
    ASSERT_NE(hwnd, nullptr) << "not a top-level window: the system would never ask it";
    EXPECT_FALSE(::IsWindowVisible(hwnd));
    EXPECT_EQ(::SendMessageW(hwnd, WM_QUERYENDSESSION, 0, 0), TRUE);
    ::SendMessageW(hwnd, WM_ENDSESSION, FALSE, 0);
    EXPECT_EQ(ended, 0) << "another program refused: the session goes on";
    ::SendMessageW(hwnd, WM_ENDSESSION, TRUE, 0);
    ::SendMessageW(hwnd, WM_ENDSESSION, TRUE, 0);
    EXPECT_EQ(ended, 1);
}

TEST(HostWindow, ASystemMenuWithoutCloseWhenNotClosable) {
    auto declared = declaration();
    declared.closable = false;
    const auto window = create(declared);
    ASSERT_TRUE(window);
    const UINT state = ::GetMenuState(::GetSystemMenu(window->hwnd(), FALSE), SC_CLOSE, MF_BYCOMMAND);
    EXPECT_NE(state & MF_GRAYED, 0u);
}

TEST(HostWindow, ReportsSizeAndMovesOfTheWindow) {
    std::vector<RECT> sizes;
    std::vector<POINT> moves;
    HostWindow::Events events;
    events.resized = [&](RECT client) { sizes.push_back(client); };
    events.moved = [&](int x, int y) { moves.push_back({x, y}); };
    const auto window = create(declaration(), std::move(events));
    ASSERT_TRUE(window);
    EXPECT_TRUE(sizes.empty()) << "no event before create() returned";
    const SIZE frame = frame_of(window->hwnd());
    ::SetWindowPos(window->hwnd(), nullptr, 30, 40, 600 + frame.cx, 450 + frame.cy, SWP_NOZORDER | SWP_NOACTIVATE);
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(sizes.back().right, 600);
    EXPECT_EQ(sizes.back().bottom, 450);
    ASSERT_FALSE(moves.empty());
    EXPECT_EQ(moves.back().x, 30);
    EXPECT_EQ(moves.back().y, 40);
}

TEST(HostWindow, MayBeDestroyedFromItsDestroyedEvent) {
    std::unique_ptr<HostWindow> window;
    int destroyed = 0;
    HostWindow::Events events;
    events.destroyed = [&] {
        ++destroyed;
        window.reset();  // the runtime lets go of the window as it goes
    };
    window = create(declaration(), std::move(events));
    ASSERT_TRUE(window);
    const HWND hwnd = window->hwnd();
    window->close();
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(window, nullptr);
    EXPECT_FALSE(::IsWindow(hwnd));
}

TEST(HostWindow, DestroyingTheObjectDestroysTheWindowWithoutEvents) {
    int events_seen = 0;
    HostWindow::Events events;
    events.destroyed = [&] { ++events_seen; };
    events.focus_changed = [&](bool) { ++events_seen; };
    events.resized = [&](RECT) { ++events_seen; };
    auto window = create(declaration(), std::move(events));
    ASSERT_TRUE(window);
    const HWND hwnd = window->hwnd();
    window.reset();
    EXPECT_FALSE(::IsWindow(hwnd));
    EXPECT_EQ(events_seen, 0);
}

// A window waiting for its dialog (disabled, as a modal owner is) never takes the keyboard from
// it: asked to come forward, it brings the dialog.
TEST(HostWindow, FocusBringsForwardTheDialogItWaitsFor) {
    const auto window = create(declaration());
    ASSERT_TRUE(window);
    window->show();
    const HWND dialog = ::CreateWindowExW(0, L"STATIC", L"dialog", WS_POPUP | WS_CAPTION | WS_VISIBLE, 10, 10, 200, 100,
                                          window->hwnd(), nullptr, nullptr, nullptr);
    ASSERT_NE(dialog, nullptr);
    ::SetActiveWindow(dialog);
    ::EnableWindow(window->hwnd(), FALSE);
    EXPECT_FALSE(window->focus());
    EXPECT_EQ(::GetForegroundWindow(), dialog);
    EXPECT_NE(::GetFocus(), window->hwnd());

    ::EnableWindow(window->hwnd(), TRUE);
    EXPECT_TRUE(window->focus());
    EXPECT_EQ(::GetForegroundWindow(), window->hwnd());
    ::DestroyWindow(dialog);
}

// Its content gets the keyboard when the window comes to the front: once per activation, by the
// window's own focus where it takes it, else by the activation; never while it is minimised, waits
// for its dialog, or goes to the back.
TEST(HostWindow, AnActivationGivesTheKeyboardOnceUnlessMinimisedWaitingOrLeft) {
    const struct {
        const char* name;
        WORD state;
        bool keyboard_in_window;  // the window (or a child window of it) has the keyboard already
        bool minimised;
        bool waits_for_dialog;
        int focus_events, activations;
    } cases[] = {
        {"activated, the keyboard elsewhere", WA_ACTIVE, false, false, false, 1, 0},
        {"clicked, the keyboard elsewhere", WA_CLICKACTIVE, false, false, false, 1, 0},
        {"activated, the keyboard in it already", WA_ACTIVE, true, false, false, 0, 1},
        {"activated while minimised", WA_ACTIVE, false, true, false, 0, 0},
        {"activated while its dialog is open", WA_ACTIVE, true, false, true, 0, 0},
        {"left for another window", WA_INACTIVE, true, false, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int focus_events = 0, activations = 0;
        HostWindow::Events events;
        events.focus_changed = [&](bool focused) { focus_events += focused ? 1 : 0; };
        events.activated = [&] { ++activations; };
        const auto window = create(declaration(), std::move(events));
        ASSERT_TRUE(window);
        const HWND hwnd = window->hwnd();
        window->show();
        ::SetFocus(c.keyboard_in_window ? hwnd : nullptr);
        if (c.minimised) ::ShowWindow(hwnd, SW_SHOWMINNOACTIVE);
        if (c.waits_for_dialog) ::EnableWindow(hwnd, FALSE);
        run_queued();
        focus_events = activations = 0;
        ::SendMessageW(hwnd, WM_ACTIVATE, MAKEWPARAM(c.state, c.minimised ? 1 : 0), 0);
        EXPECT_EQ(focus_events, c.focus_events);
        EXPECT_EQ(activations, c.activations);
        // The next activation is counted afresh: a focus heard once does not silence it.
        if (c.keyboard_in_window && !c.waits_for_dialog && c.state != WA_INACTIVE) {
            ::SendMessageW(hwnd, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, 0), 0);
            EXPECT_EQ(activations, c.activations + 1);
        }
    }
}

TEST(HostWindow, InFrontOnlyAsTheForegroundWindowNotMinimisedAndNotWaiting) {
    const auto window = create(declaration());
    ASSERT_TRUE(window);
    EXPECT_FALSE(window->in_front()) << "hidden";
    window->show();
    ASSERT_TRUE(window->focus());
    EXPECT_TRUE(window->in_front());
    ::EnableWindow(window->hwnd(), FALSE);
    EXPECT_FALSE(window->in_front()) << "waiting for its dialog";
    ::EnableWindow(window->hwnd(), TRUE);
    ::ShowWindow(window->hwnd(), SW_MINIMIZE);
    EXPECT_FALSE(window->in_front()) << "minimised";
    window->close();
    EXPECT_FALSE(window->in_front()) << "gone";
}

// Alt+F4 that the window never heard (pressed in the web view) closes it as the key does anywhere:
// through its close command, later from the loop, and the close hook first; not when the window's
// close is turned off.
TEST(HostWindow, TheCloseKeyPassedOnClosesTheWindowFromTheLoopUnlessItsCloseIsOff) {
    const struct {
        const char* name;
        bool closable;
        bool from_child;  // named by a window inside it, as the web view's would be
    } cases[] = {
        {"the window", true, false},
        {"a child window of it", true, true},
        {"not closable", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> seen;
        const auto window = recording_close(c.closable, seen);
        ASSERT_TRUE(window);
        const HWND hwnd = window->hwnd();
        const HWND child = ::CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, hwnd, nullptr,
                                             nullptr, nullptr);
        ASSERT_NE(child, nullptr);
        post_close_key(c.from_child ? child : hwnd);
        EXPECT_TRUE(seen.empty()) << "posted, not run inside the engine's key event";
        run_queued();
        if (c.closable) {
            EXPECT_EQ(seen, (std::vector<std::string>{"close requested", "destroyed"}));
            EXPECT_FALSE(::IsWindow(hwnd));
        } else {
            EXPECT_TRUE(seen.empty());
            EXPECT_TRUE(::IsWindow(hwnd));
        }
    }
    post_close_key(nullptr);  // a window already gone: nothing
    run_queued();
}

}  // namespace
