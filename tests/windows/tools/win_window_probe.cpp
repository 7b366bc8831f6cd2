// win_window_probe: what the Windows end-to-end tests need to know about a top-level window, as
// Windows itself sees it (the X side is read by the Linux x11_window tool).
//
//   win_window_probe <exact title> [timeout_ms]
//
// Waits up to timeout_ms (default 0: one look) for a top-level window with that title and prints
// one JSON line:
//   {"hwnd": n, "visible": bool, "dpi": n, "monitor_dpi": n, "awareness": n, "client": [w, h],
//    "window": [left, top, right, bottom], "answered": bool, "min_track": [w, h],
//    "max_track": [w, h], "maximized": bool, "normal": [left, top, right, bottom], "owner": n,
//    "foreground": bool}
// dpi is GetDpiForWindow's answer; Wine 8 answers 96 for another process's per-monitor-aware
// window whatever its DPI, so monitor_dpi (the effective DPI of the window's monitor, which is a
// per-monitor-aware window's DPI) is there too. awareness is the window's DPI_AWARENESS (0
// unaware, 1 system, 2 per monitor). min_track and max_track are what the window itself answers
// to WM_GETMINMAXINFO sent to it from here (answered: whether it did within 5 s): the structure
// goes out zeroed, so 0 means the window left that value alone. normal is the restored bounds the
// system keeps for the window (GetWindowPlacement, work-area coordinates). All sizes are physical
// pixels. foreground: whether it is the window the user works in now (GetForegroundWindow).
// Exit status 1 when no such window turned up in time, 2 on bad arguments.
//
//   win_window_probe --post-quit <exact title>
//
// Puts a quit message into the queue of the thread that owns the window (what a program's loop
// meets when something asks it to end), and prints {"posted": bool}.
//
//   win_window_probe --end-session <exact title>
//
// What the system does at log-off to the program that owns the window: asks each of its
// top-level windows (shown or not) WM_QUERYENDSESSION, then tells each WM_ENDSESSION (TRUE).
// Prints {"windows": n, "allowed": bool}: how many windows it asked, and whether all allowed.
//
//   win_window_probe --place <exact title> <left> <top> <right> <bottom>
//   win_window_probe --maximize <exact title>
//
// What a user dragging the window's edges and title bar, or clicking its maximise button, does to
// it (SetWindowPos with that outer rectangle; WM_SYSCOMMAND SC_MAXIMIZE). Prints {"done": bool}.

#include <windows.h>
#include <shellscalingapi.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

int usage() {
    std::fputs("usage: win_window_probe <exact title> [timeout_ms] | --post-quit <title> | --end-session <title> | "
               "--place <title> <left> <top> <right> <bottom> | --maximize <title>\n",
               stderr);
    return 2;
}

int report_done(bool done) {
    std::printf("{\"done\": %s}\n", done ? "true" : "false");
    std::fflush(stdout);
    return 0;
}

HWND wait_for(const wchar_t* title, unsigned long timeout_ms) {
    const ULONGLONG deadline = ::GetTickCount64() + timeout_ms;
    for (;;) {
        if (HWND hwnd = ::FindWindowW(nullptr, title)) return hwnd;
        if (::GetTickCount64() >= deadline) return nullptr;
        ::Sleep(25);
    }
}

// The top-level windows of the process that owns `hwnd`.
std::vector<HWND> windows_of_process(HWND hwnd) {
    struct Search {
        DWORD pid;
        std::vector<HWND> found;
    } search{};
    ::GetWindowThreadProcessId(hwnd, &search.pid);
    ::EnumWindows(
        [](HWND candidate, LPARAM context) -> BOOL {
            auto* wanted = reinterpret_cast<Search*>(context);
            DWORD pid = 0;
            ::GetWindowThreadProcessId(candidate, &pid);
            if (pid == wanted->pid) wanted->found.push_back(candidate);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

int post_quit(HWND hwnd) {
    const bool posted = ::PostThreadMessageW(::GetWindowThreadProcessId(hwnd, nullptr), WM_QUIT, 0, 0) != FALSE;
    std::printf("{\"posted\": %s}\n", posted ? "true" : "false");
    return 0;
}

int end_session(HWND hwnd) {
    const std::vector<HWND> windows = windows_of_process(hwnd);
    bool allowed = true;
    for (HWND window : windows) {
        DWORD_PTR answer = 0;
        if (!::SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 5000, &answer) ||
            answer == FALSE) {
            allowed = false;
        }
    }
    for (HWND window : windows) {
        DWORD_PTR ignored = 0;
        // A window the program closed meanwhile is simply gone.
        ::SendMessageTimeoutW(window, WM_ENDSESSION, allowed ? TRUE : FALSE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG,
                              5000, &ignored);
    }
    std::printf("{\"windows\": %zu, \"allowed\": %s}\n", windows.size(), allowed ? "true" : "false");
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 3 && (std::wcscmp(argv[1], L"--post-quit") == 0 || std::wcscmp(argv[1], L"--end-session") == 0)) {
        const HWND target = ::FindWindowW(nullptr, argv[2]);
        if (target == nullptr) {
            std::fputs("win_window_probe: no such window\n", stderr);
            return 1;
        }
        std::fflush(stdout);
        const int status = std::wcscmp(argv[1], L"--post-quit") == 0 ? post_quit(target) : end_session(target);
        std::fflush(stdout);
        return status;
    }
    // Per-monitor aware like the windows it looks at: otherwise the system would scale every
    // rectangle it hands over to what a 96 DPI program expects.
    ::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    if (argc == 3 && std::wcscmp(argv[1], L"--maximize") == 0) {
        const HWND target = ::FindWindowW(nullptr, argv[2]);
        if (target == nullptr) return 1;
        DWORD_PTR ignored = 0;
        return report_done(::SendMessageTimeoutW(target, WM_SYSCOMMAND, SC_MAXIMIZE, 0, SMTO_ABORTIFHUNG, 5000,
                                                 &ignored) != 0);
    }
    if (argc == 7 && std::wcscmp(argv[1], L"--place") == 0) {
        const HWND target = ::FindWindowW(nullptr, argv[2]);
        if (target == nullptr) return 1;
        long edges[4] = {};
        for (int i = 0; i < 4; ++i) {
            wchar_t* end = nullptr;
            edges[i] = std::wcstol(argv[3 + i], &end, 10);
            if (end == argv[3 + i] || *end != L'\0') return usage();
        }
        return report_done(::SetWindowPos(target, nullptr, edges[0], edges[1], edges[2] - edges[0], edges[3] - edges[1],
                                          SWP_NOZORDER | SWP_NOACTIVATE) != FALSE);
    }
    if (argc < 2 || argc > 3) return usage();
    unsigned long timeout_ms = 0;
    if (argc == 3) {
        wchar_t* end = nullptr;
        timeout_ms = std::wcstoul(argv[2], &end, 10);
        if (end == argv[2] || *end != L'\0') return usage();
    }
    const HWND hwnd = wait_for(argv[1], timeout_ms);
    if (hwnd == nullptr) {
        std::fputs("win_window_probe: no such window\n", stderr);
        return 1;
    }
    RECT client{}, window{};
    ::GetClientRect(hwnd, &client);
    ::GetWindowRect(hwnd, &window);
    MINMAXINFO limits{};
    DWORD_PTR ignored = 0;
    // Asked of the window's own procedure, across the process boundary; a hung window must not
    // hang the probe.
    const bool answered = ::SendMessageTimeoutW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits),
                                                SMTO_ABORTIFHUNG, 5000, &ignored) != 0;
    UINT monitor_dpi = 0, monitor_dpi_y = 0;
    if (FAILED(::GetDpiForMonitor(::MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), MDT_EFFECTIVE_DPI,
                                  &monitor_dpi, &monitor_dpi_y))) {
        monitor_dpi = 0;
    }
    const DPI_AWARENESS awareness = ::GetAwarenessFromDpiAwarenessContext(::GetWindowDpiAwarenessContext(hwnd));
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    ::GetWindowPlacement(hwnd, &placement);
    const RECT& normal = placement.rcNormalPosition;
    std::printf(
        "{\"hwnd\": %llu, \"visible\": %s, \"dpi\": %u, \"monitor_dpi\": %u, \"awareness\": %d, \"client\": [%ld, %ld], "
        "\"window\": [%ld, %ld, %ld, %ld], \"answered\": %s, \"min_track\": [%ld, %ld], \"max_track\": [%ld, %ld], "
        "\"maximized\": %s, \"normal\": [%ld, %ld, %ld, %ld], \"owner\": %llu, \"foreground\": %s}\n",
        static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(hwnd)), ::IsWindowVisible(hwnd) ? "true" : "false",
        ::GetDpiForWindow(hwnd), monitor_dpi, static_cast<int>(awareness), client.right - client.left, client.bottom - client.top,
        window.left, window.top, window.right, window.bottom, answered ? "true" : "false", limits.ptMinTrackSize.x,
        limits.ptMinTrackSize.y, limits.ptMaxTrackSize.x, limits.ptMaxTrackSize.y, ::IsZoomed(hwnd) ? "true" : "false",
        normal.left, normal.top, normal.right, normal.bottom,
        static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(::GetWindow(hwnd, GW_OWNER))),
        ::GetForegroundWindow() == hwnd ? "true" : "false");
    std::fflush(stdout);
    return 0;
}
