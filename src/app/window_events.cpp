#include "app/window_events.hpp"

#include "app/backend.hpp"
#include "app/log.hpp"

namespace app_lib {

void on_window_event(deskview::App& app, deskview::Window&, const deskview::WindowEvent& event) {
    if (event.kind != deskview::WindowEvent::Kind::close_requested) return;
    log::info("窗口关闭，清理 Sidecar 进程...");
    // Held through the whole kill: the window and the page wait until the back-end is gone.
    auto state = app.state<SharedSidecarState>().lock();
    cleanup_backend(*state);
}

}  // namespace app_lib
