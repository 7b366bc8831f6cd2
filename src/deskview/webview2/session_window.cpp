#include "deskview/webview2/session_window.hpp"

#include "deskview/webview2/window_class.hpp"

#include <utility>

namespace deskview::webview2 {
namespace {

constexpr wchar_t kClassName[] = L"DeskViewSession";

}  // namespace

platform::Result<std::unique_ptr<SessionWindow>> SessionWindow::create() {
    std::unique_ptr<SessionWindow> session(new SessionWindow());
    // WS_POPUP without WS_VISIBLE: a top-level window nobody sees, with no task-bar button.
    auto window = create_own_window(kClassName, &SessionWindow::window_procedure, session.get(), nullptr, WS_POPUP,
                                    WS_EX_TOOLWINDOW);
    if (!window) return window.error();
    session->window_ = window.value();
    return session;
}

SessionWindow::~SessionWindow() {
    if (window_ == nullptr) return;
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    ::DestroyWindow(window_);
}

LRESULT CALLBACK SessionWindow::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<SessionWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
    switch (message) {
        case WM_QUERYENDSESSION:
            // Nothing here is worth holding a session up for: the back-end's data is its own to
            // keep, and the close below ends it in order.
            return TRUE;
        case WM_ENDSESSION:
            // FALSE: another program refused, and the session goes on.
            if (wparam != FALSE && !self->ended_) {
                self->ended_ = true;
                if (self->handler_) self->handler_();
            }
            return 0;
        default:
            return ::DefWindowProcW(window, message, wparam, lparam);
    }
}

}  // namespace deskview::webview2
