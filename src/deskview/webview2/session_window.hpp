#pragma once
// Hears the end of the user's session (log off, shut down, restart). The system asks only
// top-level windows, shown or not, so this is a hidden top-level window of its own: the
// application's windows may all be gone, or not made yet, when the session ends. Win32 code only.

#include <windows.h>

#include <functional>
#include <memory>

#include "platform/result.hpp"

namespace deskview::webview2 {

class SessionWindow {
public:
    // Made on the UI thread; never shown.
    [[nodiscard]] static platform::Result<std::unique_ptr<SessionWindow>> create();
    ~SessionWindow();
    SessionWindow(const SessionWindow&) = delete;
    SessionWindow& operator=(const SessionWindow&) = delete;

    // Runs inside WM_ENDSESSION, when the session really ends: the system may end the process as
    // soon as it returns. Once at most.
    void on_end(std::function<void()> handler) { handler_ = std::move(handler); }

private:
    SessionWindow() = default;
    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

    HWND window_ = nullptr;
    std::function<void()> handler_;
    bool ended_ = false;
};

}  // namespace deskview::webview2
