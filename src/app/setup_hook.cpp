#include "app/setup_hook.hpp"

#include <fmt/format.h>

#include <system_error>

#include "app/backend.hpp"
#include "app/log.hpp"
#include "app/path_text.hpp"
#include "app/sidecar_state.hpp"

namespace app_lib {

namespace {

constexpr std::string_view kMainWindow = "main";
constexpr std::string_view kStartBannerVersion = "2.0.0";

std::filesystem::path data_dir_of(const deskview::App& app) {
    auto folder = app.app_data_dir();
    std::filesystem::path dir = folder ? folder.value() : std::filesystem::path(".");
    // The back-end gets the path even when it cannot be made; it reports that itself.
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    return dir;
}

std::filesystem::path sidecar_dir_of(const deskview::App& app) {
    auto folder = app.resource_dir();
    return (folder ? folder.value() : std::filesystem::path(".")) / "sidecar";
}

// The window keeps its blank page: shown, neither navigated nor focused.
void show_blank(deskview::App& app) {
    if (deskview::Window* window = app.window(kMainWindow)) (void)window->show();
}

void show_backend_page(deskview::App& app, std::uint16_t port) {
    deskview::Window* window = app.window(kMainWindow);
    if (window == nullptr) return;
    const std::string address = page_address(port);
    (void)window->eval(fmt::format("window.location.href = '{}'", address));
    (void)window->show();
    (void)window->set_focus();
    log::info("✅ 窗口已导航到 {} 并显示", address);
}

// Starts the back-end and records it; false when it could not be started.
bool launch(deskview::App& app, const std::filesystem::path& sidecar_dir, const std::filesystem::path& data_dir,
            std::uint16_t port) {
    std::optional<platform::Job> job = create_backend_job();
    auto child = spawn_backend(sidecar_dir, port, data_dir, job ? &*job : nullptr);
    if (!child) {
        log::error("❌ Sidecar 启动失败: {}", child.error().text);
        log::warn("应用将继续启动，但后端功能不可用");
        return false;
    }
    log::info("✅ Sidecar 进程已创建 (PID: {})", child.value().pid());

    auto& state = app.state<SharedSidecarState>();
    if (job && assign_backend_to_job(*job, child.value())) state.lock()->job = std::exchange(job, std::nullopt);
    // A job that holds no process is of no further use; closing it leaves the back-end alone.
    job.reset();
    {
        auto locked = state.lock();
        locked->port = port;
        locked->child = std::move(child).value();
    }
    return true;
}

}  // namespace

void setup(deskview::App& app) {
    log::info("苒垣智能 · 进销存管理系统 v{} ({}) 初始化...", kStartBannerVersion, deskview::kFrameworkName);
    const std::filesystem::path data_dir = data_dir_of(app);
    const std::filesystem::path sidecar_dir = sidecar_dir_of(app);
    const std::uint16_t port = kBackendPort;
    log::info("Sidecar 目录: {}", path_text(sidecar_dir));
    log::info("数据目录: {}", path_text(data_dir));

    if (!launch(app, sidecar_dir, data_dir, port)) {
        show_blank(app);
    } else {
        const auto serve = [&app](std::chrono::steady_clock::time_point until) { return app.serve_until(until); };
        switch (wait_for_backend(port, kReadinessBudget, serve)) {
            case Readiness::ready:
                log::info("✅ Sidecar 已就绪，应用完全可用");
                show_backend_page(app, port);
                break;
            case Readiness::timed_out:
                log::error("❌ Sidecar 健康检查超时！");
                show_blank(app);
                break;
            case Readiness::ended:
                // The window was closed meanwhile, and the close has ended the back-end.
                break;
        }
    }
    log::info("✅ 窗口创建完成");
}

}  // namespace app_lib
