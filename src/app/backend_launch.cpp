#include <fmt/format.h>

#include <system_error>

#include "app/backend.hpp"
#include "app/backend_output.hpp"
#include "app/log.hpp"
#include "app/path_text.hpp"

namespace app_lib {

std::optional<platform::Job> create_backend_job() {
    auto job = platform::Job::create();
    if (!job) {
        if (job.error().stage == platform::JobError::Stage::create)
            log::error("创建JobObject失败");
        else
            log::error("设置JobObject信息失败");
        return std::nullopt;
    }
    log::info("✅ JobObject创建成功 (Kill-On-Job-Close)");
    return std::move(job).value();
}

platform::Result<std::string, LaunchError> locate_backend(const std::string& sidecar_dir) {
    const std::string candidates[] = {
        fmt::format("{}/{}", sidecar_dir, kBackendExecutable),
        fmt::format("{}/dist/{}", sidecar_dir, kBackendExecutable),
    };
    for (const std::string& candidate : candidates) {
        // Anything that is there counts, a folder too: its start then fails, and the next
        // candidate is deliberately not tried.
        std::error_code ec;
        if (std::filesystem::exists(utf8_path(candidate), ec)) {
            log::info("找到打包的 Sidecar exe: {}", candidate);
            return candidate;
        }
    }
    return LaunchError{fmt::format("未找到打包的 {}", kBackendExecutable)};
}

platform::Result<platform::Child, LaunchError> spawn_backend(const std::string& sidecar_dir, std::uint16_t port,
                                                             const std::filesystem::path& data_dir, platform::Job* job) {
    auto program = locate_backend(sidecar_dir);
    if (!program) return std::move(program).error();

    const std::string data_dir_text = path_text(data_dir);
    log::info("启动打包 Sidecar: {} --port {} --data-dir {}", program.value(), port, data_dir_text);
    platform::LaunchOptions options;
    options.program = utf8_path(program.value());
    options.args = {"--port", std::to_string(port), "--data-dir", path_utf8(data_dir), "--no-heartbeat-exit"};
    options.working_dir = utf8_path(sidecar_dir);
    options.job = job;
    auto child = platform::spawn(options);
    if (!child) return LaunchError{fmt::format("启动打包 Sidecar 失败: {}", child.error().message)};

    log::info("打包 Sidecar 进程已启动 (PID: {})", child.value().pid());
    keep_backend_output(child.value());
    return std::move(child).value();
}

bool assign_backend_to_job(platform::Job& job, const platform::Child& child) {
    if (auto assigned = job.assign(child); !assigned) {
        log::error("将进程加入JobObject失败");
        return false;
    }
    log::info("✅ 后端进程已加入JobObject");
    return true;
}

}  // namespace app_lib
