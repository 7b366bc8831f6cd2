#include "app/supervisor.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

#include "app/log.hpp"
#include "app/path_text.hpp"
#include "app/sidecar_state.hpp"
#include "platform/listeners.hpp"
#include "platform/file.hpp"

namespace app_lib {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kMainWindow = "main";
constexpr std::string_view kStartBannerVersion = "2.0.0";
// How long the end of a guarded back-end may go without its guard saying how it ended.
constexpr std::chrono::milliseconds kExitReportPatience{2000};
// A SIGKILLed process is gone within milliseconds unless the system is overloaded.
constexpr std::chrono::milliseconds kLeftoverCheck{20};
constexpr std::chrono::seconds kLeftoverPatience{2};

std::filesystem::path data_dir_of(const deskview::App& app) {
    auto folder = app.app_data_dir();
    std::filesystem::path dir = folder ? folder.value() : std::filesystem::path(".");
    // The back-end gets the path even when it cannot be made; it reports that itself. Private:
    // it holds the user's business data.
    (void)platform::create_private_directories(dir);
    return dir;
}

std::filesystem::path sidecar_dir_of(const deskview::App& app) {
    auto folder = app.resource_dir();
    return (folder ? folder.value() : std::filesystem::path(".")) / "sidecar";
}

BackendTrouble trouble_of(BackendTrouble::Kind kind) {
    BackendTrouble trouble;
    trouble.kind = kind;
    return trouble;
}

BackendTrouble timed_out(std::uint16_t port, std::chrono::seconds waited) {
    BackendTrouble trouble = trouble_of(BackendTrouble::Kind::timed_out);
    trouble.port = port;
    trouble.waited = waited;
    return trouble;
}

BackendTrouble exited_at_start(const std::string& how_it_ended) {
    BackendTrouble trouble = trouble_of(BackendTrouble::Kind::exited_at_start);
    trouble.how_it_ended = how_it_ended;
    return trouble;
}

}  // namespace

deskview::Window* Supervisor::window() const { return app_->window(kMainWindow); }

std::filesystem::path Supervisor::log_file() const {
    auto folder = app_->app_log_dir();
    return (folder ? folder.value() : std::filesystem::path(".")) / (app_->identity().product_name + ".log");
}

void Supervisor::start(deskview::App& app) {
    app_ = &app;
    log::info("苒垣智能 · 进销存管理系统 v{} ({}) 初始化...", kStartBannerVersion, deskview::kFrameworkName);
    data_dir_ = data_dir_of(app);
    sidecar_dir_ = settings_.sidecar_dir.value_or(sidecar_dir_of(app));
    log::info("Sidecar 目录: {}", path_text(sidecar_dir_));
    log::info("数据目录: {}", path_text(data_dir_));
    phase_ = Phase::starting;
    if (auto leftover = leftover_backend()) {
        end_leftover(*leftover);
        return;
    }
    launch_at_start();
}

void Supervisor::launch_at_start() {
    if (auto trouble = launch()) {
        // The window keeps its blank page, and tells why.
        fail(*trouble);
        end_start_up();
        return;
    }
    begin_wait();
}

void Supervisor::windows_ready() {
    windows_ready_ = true;
    if (!std::exchange(start_up_held_, false)) return;
    switch (phase_) {
        case Phase::running:
            show_backend_page();
            break;
        case Phase::restarting:
        case Phase::retrying:
        case Phase::failed:
            if (deskview::Window* main = window()) (void)main->show();
            if (notice_) show_notice(*notice_);
            break;
        case Phase::idle:
        case Phase::starting:
        case Phase::ended:
            break;
    }
    finish_start_up();
}

void Supervisor::end_leftover(const platform::ProcessMark& leftover) {
    // Ours beyond doubt (same process, same start, same program): an earlier run lost it, and its
    // server would otherwise hold the port and be refused as another program's.
    log::warn("发现上次运行遗留的 Sidecar (PID: {}，{})，正在结束它的进程树", leftover.pid, leftover.program);
    if (auto ended = platform::end_marked_tree(leftover); !ended)
        log::warn("无法结束遗留的 Sidecar (PID: {}): {}", leftover.pid, ended.error().message);
    leftover_until_ = Clock::now() + kLeftoverPatience;
    await_leftover_end(leftover);
}

void Supervisor::await_leftover_end(const platform::ProcessMark& leftover) {
    // Not our child: its end is watched by looking, on a timer, never by waiting on the loop.
    leftover_check_ = app_->start_timer(kLeftoverCheck, [this, leftover] {
        if (phase_ != Phase::starting) return;
        const bool runs = platform::still_runs(leftover);
        if (runs && Clock::now() < leftover_until_) {
            await_leftover_end(leftover);
            return;
        }
        if (runs)
            log::warn("遗留的 Sidecar 仍在运行 (PID: {})", leftover.pid);
        else
            log::info("遗留的 Sidecar 已结束 (PID: {})", leftover.pid);
        forget_backend();
        launch_at_start();
    });
}

std::optional<BackendTrouble> Supervisor::launch() {
    auto& shared = app_->state<SharedSidecarState>();
    // The first start makes the job; later starts go into the one recorded, so the job and
    // everything the shell relies on of it stay the same. Without one (it could not be made or
    // filled before), a new one is tried: no back-end is started outside a job by choice.
    platform::Job* recorded = nullptr;
    {
        auto state = shared.lock();
        if (state->job) recorded = &*state->job;
    }
    std::optional<platform::Job> fresh;
    if (recorded == nullptr) fresh = create_backend_job();
    platform::Job* job = fresh ? &*fresh : recorded;
    auto child = spawn_backend(sidecar_dir_, settings_.port, data_dir_, job);
    if (!child) {
        log::error("❌ Sidecar 启动失败: {}", child.error().text);
        log::warn("应用将继续启动，但后端功能不可用");
        BackendTrouble trouble = trouble_of(child.error().cause == LaunchError::Cause::not_found
                                                ? BackendTrouble::Kind::not_found
                                                : BackendTrouble::Kind::launch_failed);
        trouble.folder = path_text(sidecar_dir_);
        trouble.error = child.error().system_text;
        return trouble;
    }
    log::info("✅ Sidecar 进程已创建 (PID: {})", child.value().pid());

    if (job != nullptr && assign_backend_to_job(*job, child.value()) && fresh)
        shared.lock()->job = std::exchange(fresh, std::nullopt);
    // A job that holds no process is of no further use; closing it leaves the back-end alone.
    fresh.reset();
    auto state = shared.lock();
    state->port = settings_.port;
    state->child = std::move(child).value();
    watched_pid_ = state->child->pid();
    stop_watching();
    watch_ = app_->watch_exit(*state->child, [this] { exited(); });
    return std::nullopt;
}

void Supervisor::begin_wait() {
    wait_ = std::make_unique<ReadinessWait>(
        *app_, settings_.port, settings_.readiness, [this](Readiness readiness) { waited(readiness); },
        [this] { return listener_is_ours(); }, [this] { return listener_present(); });
}

bool Supervisor::listener_present() {
    auto state = app_->state<SharedSidecarState>().lock();
    // With our tree given, a socket the back-end holds is found among its own descriptors, without
    // the scan of every process that naming another holder takes. The health address is IPv4.
    auto listeners = platform::loopback_listeners(settings_.port, state->child ? &*state->child : nullptr,
                                                  state->job ? &*state->job : nullptr);
    return listeners && listeners.value().ipv4.kind != platform::ListenerOwner::Kind::nobody;
}

std::optional<platform::ListenerOwner> Supervisor::foreign_listener() {
    auto state = app_->state<SharedSidecarState>().lock();
    auto listeners = platform::loopback_listeners(settings_.port, state->child ? &*state->child : nullptr,
                                                  state->job ? &*state->job : nullptr);
    if (!listeners) {
        // Nothing to tell the servers apart by: the answer is taken as it was before this check.
        // Said once: a system that cannot tell does not learn it by the next page load.
        if (!unverifiable_logged_)
            log::warn("无法确认端口 {} 上的服务属于本程序: {}", settings_.port, listeners.error().message);
        unverifiable_logged_ = true;
        return std::nullopt;
    }
    for (const platform::ListenerOwner& owner : {listeners.value().ipv4, listeners.value().ipv6})
        if (owner.kind == platform::ListenerOwner::Kind::foreign) return owner;
    return std::nullopt;
}

void Supervisor::report_foreign(const platform::ListenerOwner& holder) {
    foreign_holder_ = holder.pid != 0 ? fmt::format("{}，PID {}", holder.program.empty() ? "未知程序" : holder.program,
                                                    holder.pid)
                                      : "未知程序";
    log::error("❌ 端口 {} 被其他程序占用 ({})，窗口不会打开它的页面", settings_.port, foreign_holder_);
}

bool Supervisor::listener_is_ours() {
    const bool running = app_->state<SharedSidecarState>().lock()->child.has_value();
    auto foreign = foreign_listener();
    // An answer while no back-end of ours runs came from somebody else, even when the system does
    // not say whose.
    if (!foreign && !running) foreign.emplace();
    if (!foreign) return true;
    report_foreign(*foreign);
    return false;
}

bool Supervisor::may_load_backend_page() {
    if (app_ == nullptr) return true;
    const auto foreign = foreign_listener();
    if (!foreign) return true;
    report_foreign(*foreign);
    // Called from within the engine's decision on the load: the notice follows on the loop.
    if (phase_ == Phase::running)
        app_->post([this] {
            if (phase_ == Phase::running) port_taken();
        });
    return false;
}

bool Supervisor::take_page_failure(const deskview::Window& failed, const deskview::PageFailure& failure) {
    if (app_ == nullptr || &failed != window()) return false;
    const bool noticed = phase_ == Phase::restarting || phase_ == Phase::retrying || phase_ == Phase::failed;
    if (failure.kind == deskview::PageFailure::Kind::load_failed) {
        if (noticed) {
            // The framework's notice would only load the page again, never start the back-end: ours stays.
            log::warn("页面加载失败: {} ({})，窗口继续显示后台服务的说明", failure.url, failure.reason);
            return true;
        }
        if (phase_ == Phase::starting) {
            log::warn("页面加载失败: {} ({})，后台服务就绪后窗口将打开它的页面", failure.url, failure.reason);
            return true;
        }
        return false;
    }
    // A reload would bring back a blank document, or the framework's notice over ours.
    if (!noticed || !notice_) return false;
    log::warn("显示后台服务说明的页面进程意外结束 ({})，重新显示说明", failure.reason);
    const deskview::Notice again = *notice_;
    show_notice(again);
    return true;
}

void Supervisor::port_taken() {
    BackendTrouble trouble = trouble_of(BackendTrouble::Kind::port_taken);
    trouble.port = settings_.port;
    trouble.holder = foreign_holder_;
    fail(trouble);
}

void Supervisor::end_start_up() {
    if (windows_ready_)
        finish_start_up();
    else
        start_up_held_ = true;
}

void Supervisor::show_backend_page() {
    deskview::Window* main = window();
    if (main == nullptr) return;
    const std::string address = page_address(settings_.port);
    (void)main->eval(fmt::format("window.location.href = '{}'", address));
    (void)main->show();
    (void)main->set_focus();
    log::info("✅ 窗口已导航到 {} 并显示", address);
}

void Supervisor::finish_start_up() {
    log::info("✅ 窗口创建完成");
    if (auto then = std::exchange(after_start_up_, nullptr)) then();
}

void Supervisor::waited(Readiness readiness) {
    // Called by the wait itself, which touches nothing of its own after this call.
    wait_.reset();
    deskview::Window* main = window();
    const std::string address = page_address(settings_.port);
    if (readiness == Readiness::foreign) {
        const bool starting = phase_ == Phase::starting;
        port_taken();
        if (starting) end_start_up();
        return;
    }
    if (phase_ == Phase::starting) {
        if (readiness == Readiness::ready) {
            log::info("✅ Sidecar 已就绪，应用完全可用");
            phase_ = Phase::running;
            // Without the window yet, windows_ready() shows the page.
            if (windows_ready_) show_backend_page();
        } else {
            log::error("❌ Sidecar 健康检查超时！");
            fail(timed_out(settings_.port, settings_.readiness.budget));
        }
        end_start_up();
        return;
    }
    if (phase_ != Phase::restarting && phase_ != Phase::retrying) return;
    if (readiness == Readiness::timed_out) {
        fail(timed_out(settings_.port, settings_.readiness.budget));
        return;
    }
    const std::string back_to = return_address_.empty() ? address : std::exchange(return_address_, {});
    phase_ = Phase::running;
    if (main != nullptr) {
        (void)main->navigate(back_to);
        (void)main->show();
        (void)main->set_focus();
    }
    log::info("✅ Sidecar 已重新启动，窗口已返回 {}", back_to);
}

void Supervisor::exited() {
    std::string how_it_ended;
    {
        auto state = app_->state<SharedSidecarState>().lock();
        // Stopped on purpose, or replaced: not the process this watch was for.
        if (!state->child || state->child->pid() != watched_pid_) return;
        // How it ended may follow its end by a moment: it is waited for on the loop, bounded.
        const auto now = Clock::now();
        if (!exit_report_until_) exit_report_until_ = now + kExitReportPatience;
        if (now < *exit_report_until_) {
            if (const auto report = state->child->exit_report()) {
                watch_ = app_->watch_io(*report, [this] { exited(); });
                exit_report_timer_ = app_->start_timer(
                    std::chrono::ceil<std::chrono::milliseconds>(*exit_report_until_ - now), [this] { exited(); });
                return;
            }
        }
        // Past the patience: a report still missing is not waited for here either.
        auto status = state->child->exit_report() ? platform::Result<platform::ExitStatus>(platform::Error{ETIMEDOUT, {}})
                                                  : state->child->exit_status();
        how_it_ended = status ? platform::describe(status.value()) : "退出原因未知";
        stop_watching();
    }
    // What it left behind (a child still holding the port) goes with it; the record is emptied,
    // so a later close does not claim to have stopped it.
    end_recorded_backend();
    wait_.reset();
    switch (phase_) {
        case Phase::starting:
            log::error("❌ Sidecar 在就绪前退出 ({})", how_it_ended);
            log::error("❌ Sidecar 健康检查超时！");
            fail(exited_at_start(how_it_ended));
            end_start_up();
            return;
        case Phase::running:
        case Phase::restarting:
            log::error("❌ Sidecar 意外退出 ({})", how_it_ended);
            restart_or_give_up(how_it_ended);
            return;
        case Phase::retrying:
            log::error("❌ Sidecar 在就绪前退出 ({})", how_it_ended);
            fail(exited_at_start(how_it_ended));
            return;
        case Phase::failed:
            log::error("❌ Sidecar 已退出 ({})", how_it_ended);
            return;
        case Phase::idle:
        case Phase::ended:
            return;
    }
}

void Supervisor::restart_or_give_up(const std::string& how_it_ended) {
    const auto now = Clock::now();
    while (!restarts_.empty() && now - restarts_.front() >= settings_.restart_window) restarts_.pop_front();
    if (static_cast<int>(restarts_.size()) >= settings_.restart_limit) {
        const int exits = static_cast<int>(restarts_.size()) + 1;
        log::error("❌ Sidecar 在 {} 分钟内意外退出 {} 次，不再自动重新启动", settings_.restart_window.count(), exits);
        BackendTrouble trouble = trouble_of(BackendTrouble::Kind::gave_up);
        trouble.how_it_ended = how_it_ended;
        trouble.exits = exits;
        trouble.window = settings_.restart_window;
        fail(trouble);
        return;
    }
    restarts_.push_back(now);
    if (phase_ == Phase::running) {
        // Back to the page the user was on; from a notice (at about:blank), to the back-end's.
        const deskview::Window* main = window();
        const std::string current = main != nullptr ? main->url() : std::string();
        return_address_ = current.empty() || current == "about:blank" ? page_address(settings_.port) : current;
    }
    log::warn("正在重新启动 Sidecar ({} 分钟内第 {} 次)...", settings_.restart_window.count(), restarts_.size());
    phase_ = Phase::restarting;
    show_notice(restarting_notice(how_it_ended));
    if (auto trouble = launch()) {
        fail(*trouble);
        return;
    }
    begin_wait();
}

void Supervisor::fail(const BackendTrouble& trouble) {
    phase_ = Phase::failed;
    if (deskview::Window* main = window()) (void)main->show();
    show_notice(trouble_notice(trouble, log_file()));
}

void Supervisor::show_notice(const deskview::Notice& notice) {
    notice_ = notice;
    if (deskview::Window* main = window())
        (void)main->show_notice(notice, [this](std::string_view action) { notice_action(action); });
}

void Supervisor::notice_action(std::string_view action) {
    if (phase_ != Phase::failed) return;
    if (action == kQuitAction) {
        log::info("用户选择退出");
        if (deskview::Window* main = window()) main->close();
    } else if (action == kRetryAction) {
        retry();
    }
}

void Supervisor::retry() {
    log::info("用户选择重试，重新启动 Sidecar...");
    // A fresh start: the restarts made before count no more.
    restarts_.clear();
    stop_watching();
    phase_ = Phase::retrying;
    show_notice(starting_notice());
    // One that never answered may still run, holding the port: it goes first, quietly, like any
    // leftover, and the new one starts once it is gone.
    end_recorded_backend([this] {
        if (phase_ != Phase::retrying) return;
        if (auto trouble = launch()) {
            fail(*trouble);
            return;
        }
        begin_wait();
    });
}

void Supervisor::end_recorded_backend(std::function<void()> then) {
    std::optional<platform::Child> child = std::exchange(app_->state<SharedSidecarState>().lock()->child, std::nullopt);
    app_->state<BackendEnds>().end(*app_, std::move(child), std::nullopt, [then = std::move(then)](const EndedBackend&) {
        if (then) then();
    });
}

void Supervisor::stop_watching() {
    watch_.reset();
    exit_report_timer_.reset();
    exit_report_until_.reset();
}

void Supervisor::stopping_deliberately() {
    stop_watching();
    if (!wait_) return;
    wait_.reset();
    const bool starting = phase_ == Phase::starting;
    log::warn("Sidecar 在就绪前被停止");
    fail(trouble_of(BackendTrouble::Kind::stopped));
    if (starting) end_start_up();
}

bool Supervisor::end() {
    const bool was_starting = phase_ == Phase::starting || std::exchange(start_up_held_, false);
    phase_ = Phase::ended;
    leftover_check_.reset();
    wait_.reset();
    stop_watching();
    return was_starting;
}

}  // namespace app_lib
