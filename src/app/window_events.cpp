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
    if (app.close_must_finish_at_once()) {
        // The process may not outlive this call: the clean-up is done within it, bounded.
        cleanup_backend(*app.state<SharedSidecarState>().lock());
        if (was_starting) log::info("✅ 窗口创建完成");
        return;
    }
    std::optional<platform::Child> child;
    std::optional<platform::Job> job;
    {
        auto state = app.state<SharedSidecarState>().lock();
        child = std::exchange(state->child, std::nullopt);
        job = std::exchange(state->job, std::nullopt);
    }
    // The window goes at once; the program ends once the back-end's tree is gone.
    app.state<BackendEnds>().end(app, std::move(child), std::move(job), [was_starting](const EndedBackend& ended) {
        log_cleanup(ended);
        // A close during the start-up's wait ends it; its closing line still comes last.
        if (was_starting) log::info("✅ 窗口创建完成");
    });
}

}  // namespace app_lib
