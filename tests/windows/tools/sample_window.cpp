// sample_window: the product's window declaration in a HostWindow with the application icon, and
// nothing else, so the end-to-end tests can look at the window itself under Wine.
//
// Created hidden; shown INVENTORY_SAMPLE_SHOW_AFTER_MS milliseconds after start (default 0).
// Prints one line per step on standard output: "created dpi=<n>", "shown", "close requested",
// "destroyed". Exits 0 once the window is closed, 3 when it cannot be created.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app_config.hpp"
#include "deskview/webview2/host_window.hpp"

namespace {

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

UINT show_delay_ms() {
    const char* text = std::getenv("INVENTORY_SAMPLE_SHOW_AFTER_MS");
    return text == nullptr ? 0 : static_cast<UINT>(std::strtoul(text, nullptr, 10));
}

// Icon group 32512 at the sizes the system uses for the window's DPI, shared (never destroyed).
HICON app_icon(HWND hwnd, int metric_x, int metric_y) {
    const UINT dpi = ::GetDpiForWindow(hwnd);
    return static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(32512), IMAGE_ICON,
                                           ::GetSystemMetricsForDpi(metric_x, dpi),
                                           ::GetSystemMetricsForDpi(metric_y, dpi), LR_SHARED));
}

}  // namespace

int wmain() {
    deskview::webview2::HostWindow::Events events;
    events.close_requested = [] { say("close requested"); };
    events.destroyed = [] {
        say("destroyed");
        ::PostQuitMessage(0);
    };
    auto created = deskview::webview2::HostWindow::create(app_config::main_window(), std::move(events));
    if (!created) {
        std::fprintf(stderr, "sample_window: %s\n", created.error().message.c_str());
        return 3;
    }
    const auto window = std::move(created).value();
    window->set_icons(app_icon(window->hwnd(), SM_CXICON, SM_CYICON), app_icon(window->hwnd(), SM_CXSMICON, SM_CYSMICON));
    // Its own DPI, as the window itself has it: another process cannot always ask (see
    // win_window_probe).
    std::printf("created dpi=%u\n", ::GetDpiForWindow(window->hwnd()));
    std::fflush(stdout);

    // A thread timer: its WM_TIMER comes through the loop below with no window.
    const UINT_PTR timer = ::SetTimer(nullptr, 0, show_delay_ms(), nullptr);
    MSG message{};
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (message.message == WM_TIMER && message.hwnd == nullptr && message.wParam == timer) {
            ::KillTimer(nullptr, timer);
            window->show();
            say("shown");
            continue;
        }
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
}
