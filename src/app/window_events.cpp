#include "app/window_events.hpp"

#include "app/backend.hpp"
#include "app/log.hpp"
#include "app/supervisor.hpp"

namespace app_lib {

void on_window_event(deskview::App& app, deskview::Window&, const deskview::WindowEvent& event) {
    if (event.kind != deskview::WindowEvent::Kind::close_requested) return;
    log::info("窗口关闭，清理 Sidecar 进程...");
    // Nothing is restarted or waited for from here on.
    const bool was_starting = app.state<Supervisor>().end();
    {
        // Held through the whole kill: the window and the page wait until the back-end is gone.
        auto state = app.state<SharedSidecarState>().lock();
        cleanup_backend(*state);
    }
    // A close during the start-up's wait ends it; its closing line still comes last.
    if (was_starting) log::info("✅ 窗口创建完成");
}

}  // namespace app_lib
