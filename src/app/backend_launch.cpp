#include <fmt/format.h>

#include <system_error>
#include <utility>

#include "app/backend.hpp"
#include "app/backend_output.hpp"
#include "app/log.hpp"
#include "app/path_text.hpp"
#include "app_config.hpp"
#include "platform/paths.hpp"

namespace app_lib {

std::optional<platform::Job> create_backend_job() {
    auto job = platform::Job::create();
    if (!job) {
        if (job.error().stage == platform::JobError::Stage::create)
            log::error("创建JobObject失败");
        else
            log::error("设置JobObject信息失败");
        // Why, for whoever reads the log: the line above is the one fixed for this failure.
        if (!job.error().error.message.empty()) log::warn("原因: {}", job.error().error.message);
        return std::nullopt;
    }
    log::info("✅ JobObject创建成功 (Kill-On-Job-Close)");
    // Said once per run: a job that only a helper process holds together is weaker, and support
    // should be able to see why.
    static bool told = false;
    if (!job.value().enforcement().by_kernel && !std::exchange(told, true))
        log::warn("作业未由内核强制执行: {}", job.value().enforcement().description);
    return std::move(job).value();
}

platform::Result<BackendProgram, LaunchError> locate_backend(const std::filesystem::path& sidecar_dir) {
    // The file system gets the folder's own name; only the log's text is made readable (an
    // install folder whose name is no UTF-8 must not hide the back-end).
    const std::string shown = path_text(sidecar_dir);
    const std::filesystem::path name = platform::utf8_path(kBackendExecutable);
    const BackendProgram candidates[] = {
        {sidecar_dir / name, fmt::format("{}/{}", shown, kBackendExecutable)},
        {sidecar_dir / "dist" / name, fmt::format("{}/dist/{}", shown, kBackendExecutable)},
    };
    for (const BackendProgram& candidate : candidates) {
        // Anything that is there counts, a folder too: its start then fails, and the next
        // candidate is deliberately not tried.
        std::error_code ec;
        if (std::filesystem::exists(candidate.path, ec)) {
            log::info("找到打包的 Sidecar exe: {}", candidate.text);
            return candidate;
        }
    }
    return LaunchError{fmt::format("未找到打包的 {}", kBackendExecutable), LaunchError::Cause::not_found, {}};
}

platform::Result<platform::Child, LaunchError> spawn_backend(const std::filesystem::path& sidecar_dir,
                                                             std::uint16_t port, const std::filesystem::path& data_dir,
                                                             platform::Job* job) {
    auto program = locate_backend(sidecar_dir);
    if (!program) return std::move(program).error();

    log::info("启动打包 Sidecar: {} --port {} --data-dir {}", program.value().text, port, path_text(data_dir));
    platform::LaunchOptions options;
    options.program = program.value().path;
    options.args = {"--port", std::to_string(port), "--data-dir", platform::path_utf8(data_dir), "--no-heartbeat-exit"};
    options.working_dir = sidecar_dir;
    options.job = job;
    // Without a job (it could not be made) at least the back-end itself ends with the shell.
    options.end_with_starter = true;
    auto child = platform::spawn(options);
    if (!child)
        return LaunchError{fmt::format("启动打包 Sidecar 失败: {}", child.error().message),
                           LaunchError::Cause::start_failed, child.error().message};

    log::info("打包 Sidecar 进程已启动 (PID: {})", child.value().pid());
    // In the job's PID namespace the back-end knows itself by another number, which its own log
    // and anything it reports will use: both must be findable from our log.
    if (child.value().own_pid() != child.value().pid())
        log::info("Sidecar 在其 PID 命名空间内的 PID: {}", child.value().own_pid());
    keep_backend_output(child.value());
    remember_backend(child.value());
    return std::move(child).value();
}

namespace {
constexpr std::string_view kBackendMark = "backend";
}  // namespace

void remember_backend(const platform::Child& child) {
    const auto mark = platform::mark_of(child);
    if (!mark) return;  // ended already, or a system that needs no marks
    if (auto kept = platform::keep_mark(app_config::app_identity().identifier, kBackendMark, *mark); !kept)
        log::warn("无法记录 Sidecar 进程 (PID: {}): {}", mark->pid, kept.error().message);
}

void forget_backend() noexcept { platform::forget_mark(app_config::app_identity().identifier, kBackendMark); }

std::optional<platform::ProcessMark> leftover_backend() {
    auto mark = platform::kept_mark(app_config::app_identity().identifier, kBackendMark);
    if (!mark) return std::nullopt;
    if (platform::still_runs(*mark)) return mark;
    forget_backend();
    return std::nullopt;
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
