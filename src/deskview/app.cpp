#include "deskview/app.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "deskview/bridge.hpp"
#include "deskview/bridge_script.hpp"
#include "deskview/log.hpp"
#include "deskview/page_recovery.hpp"
#include "deskview/placement_store.hpp"
#include "platform/paths.hpp"
#include "platform/system.hpp"

namespace deskview {

namespace {

// How long a second start waits for the running instance to answer: long enough for a loop that
// is merely busy, short enough that a start never seems to hang.
constexpr std::chrono::milliseconds kForwardBudget{2000};

BuildError failed(std::string message) { return BuildError{BuildError::Kind::failed, std::move(message)}; }

}  // namespace

void fatal_internal_error(const char* what) noexcept {
    log::error(log::kTarget, "fatal internal error: {}", what);
    std::fprintf(stderr, "deskview: fatal internal error: %s\n", what);
    std::abort();
}

void App::fatal_missing_state(const char* type) noexcept {
    std::fprintf(stderr, "deskview: no managed state of type %s was registered\n", type);
    std::abort();
}

App::~App() {
    // State first: its owners may still want to log or reach the windows while they clean up.
    state_.clear();
}

Window* App::window(std::string_view label) const noexcept {
    for (const OpenWindow& open : windows_)
        if (open.window->label() == label) return open.window;
    return nullptr;
}

platform::Result<std::filesystem::path> App::app_data_dir() const {
    return platform::app_data_dir(context_.identity.identifier);
}
platform::Result<std::filesystem::path> App::app_log_dir() const {
    return platform::app_log_dir(context_.identity.identifier);
}
platform::Result<std::filesystem::path> App::resource_dir() const { return platform::resource_dir(); }

std::string App::on_page_message(Window& window, std::string_view origin_url, std::string_view raw) {
    return bridge_->handle(*this, Sender{window.label(), std::string(origin_url)}, raw);
}

bool App::allow_navigation(Window& window, std::string_view url) {
    // The framework's own pages: its page table, and the empty documents notices and frames
    // stand on.
    if (url == "about:blank" || url == "about:srcdoc" || url.starts_with(runtime_->local_page_base())) return true;
    return !navigation_policy_ || navigation_policy_(*this, window, url);
}

void App::page_failed(Window& window, const PageFailure& failure) {
    if (ending_) return;
    if (page_failure_hook_ && page_failure_hook_(*this, window, failure)) return;
    recovery_->on_failure(window, failure);
}

void App::create_windows() {
    if (ending_) return;
    WindowHooks hooks;
    hooks.init_scripts.push_back(bridge_script(runtime_->bridge_transport()));
    // Facility scripts follow in the order of the facilities' names, whatever order they were
    // registered in, so every page sees the same interface built the same way.
    std::vector<const Facility*> by_name;
    for (const auto& facility : facilities_) by_name.push_back(facility.get());
    std::sort(by_name.begin(), by_name.end(), [](const Facility* a, const Facility* b) { return a->name() < b->name(); });
    for (const Facility* facility : by_name)
        if (auto script = facility->page_script(); !script.empty()) hooks.init_scripts.push_back(std::move(script));
    hooks.on_message = [this](Window& window, std::string_view origin, std::string_view raw) {
        return on_page_message(window, origin, raw);
    };
    hooks.on_event = [this](Window& window, const WindowEvent& event) {
        // First, while the window is as the user left it: the application's hook may take time.
        if (event.kind == WindowEvent::Kind::close_requested) keep_placement(window);
        if (window_event_hook_) window_event_hook_(*this, window, event);
        if (event.kind == WindowEvent::Kind::destroyed) window_gone(window);
    };
    hooks.on_ready = [this](Window& window) { window_ready(window); };
    hooks.on_failed = [this](Window&, const std::string& reason) { window_failed(reason); };
    hooks.on_page_failure = [this](Window& window, const PageFailure& failure) { page_failed(window, failure); };
    hooks.allow_navigation = [this](Window& window, std::string_view url) { return allow_navigation(window, url); };
    hooks.print_settings = print_settings_;
    const bool any_remembers = std::any_of(context_.windows.begin(), context_.windows.end(), [](const WindowSpec& w) {
        return w.create_at_start && w.remember_placement;
    });
    if (any_remembers) {
        if (auto folder = platform::app_local_dir(context_.identity.identifier); folder) {
            placements_ = std::make_unique<PlacementStore>(folder.value() / kPlacementFileName);
            placements_->load();
        } else {
            log::warn(log::kTarget, "窗口位置无法保存或恢复: {}", folder.error().message);
        }
    }
    for (const WindowSpec& declaration : context_.windows) {
        if (!declaration.create_at_start) continue;
        Window& window = runtime_->create_window(declaration, resolve_start_url(context_, declaration), hooks);
        const bool remember = declaration.remember_placement && placements_;
        windows_.push_back({&window, false, remember});
        // Made hidden, so it is in place before anyone sees it.
        if (remember)
            if (auto saved = placements_->find(declaration.label)) window.restore_placement(*saved);
    }
    windows_made_ = true;
    if (windows_.empty()) runtime_->quit();
    if (std::exchange(end_pending_, false)) end_session();
}

void App::keep_placement(Window& window) {
    const auto open = std::find_if(windows_.begin(), windows_.end(), [&window](const OpenWindow& entry) {
        return entry.window == &window;
    });
    if (open == windows_.end() || !open->remember_placement) return;
    if (auto placement = window.placement()) placements_->save(window.label(), *placement);
}

void App::window_ready(Window& window) {
    for (OpenWindow& open : windows_)
        if (open.window == &window) open.ready = true;
    if (set_up_ || ending_) return;
    if (!std::all_of(windows_.begin(), windows_.end(), [](const OpenWindow& open) { return open.ready; })) return;
    set_up_ = true;
    if (setup_) setup_(*this);
}

void App::window_failed(const std::string& reason) {
    // A window the application cannot have: nothing of it has started, and nothing will.
    if (fatal_ || set_up_) {
        log::error(log::kTarget, "❌ 窗口无法创建: {}", reason);
        return;
    }
    fatal_ = reason;
    ending_ = true;
    runtime_->quit();
}

void App::window_gone(Window& window) {
    recovery_->forget(window);
    std::erase_if(windows_, [&window](const OpenWindow& open) { return open.window == &window; });
    if (windows_.empty()) {
        ending_ = true;
        // Nothing is left to bring forward: a start from now on is a new instance, even while the
        // runtime still waits for its engine to let go of its data, or the application for its
        // children's end.
        instance_watch_.reset();
        instance_.reset();
        windows_gone_ = true;
        end_when_released();
    }
}

void App::watch_instance() {
    const auto requests = instance_ ? instance_->requests() : std::nullopt;
    if (!requests) return;
    instance_watch_ = runtime_->watch_io(*requests, [this] {
        if (instance_ && instance_->take_requests()) watch_instance();
    });
}

void App::end_when_released() {
    if (windows_gone_ && exit_holds_ == 0) runtime_->quit();
}

void App::exit_hold_released() noexcept {
    --exit_holds_;
    end_when_released();
}

void App::end_session() {
    if (!windows_made_) {
        // Heard before the loop made the windows (the application's early start may already have
        // started work): they are made and then closed, so the application ends that work the
        // way a close does.
        end_pending_ = true;
        return;
    }
    log::info(log::kTarget, "会话结束或收到结束请求，关闭所有窗口");
    session_ending_ = true;
    // Each goes the way its close button takes it, so the application ends its work as usual.
    std::vector<Window*> open;
    for (const OpenWindow& entry : windows_) open.push_back(entry.window);
    for (Window* window : open) window->close();
}

void App::come_forward() {
    for (const OpenWindow& open : windows_) (void)open.window->come_forward();
}

platform::Result<int, std::string> App::run() {
    if (instance_) {
        if (auto served = instance_->serve([this] { come_forward(); }); served)
            watch_instance();
        else
            log::warn(log::kTarget, "later starts cannot bring this instance forward: {}", served.error().message);
    }
    // The windows are made by the running loop, so that whatever they report comes back to it.
    runtime_->post([this] { create_windows(); });
    runtime_->run();
    if (fatal_) return *fatal_;
    return exit_code_;
}

void App::exit(int code) {
    exit_code_ = code;
    ending_ = true;
    runtime_->quit();
}

void App::restart() {
    restart_ = true;
    exit(0);
}

void run_to_exit(std::unique_ptr<App> app, const std::function<void(const std::string&)>& fatal) {
    const auto outcome = app->run();
    const bool restart = app->restart_requested();
    app.reset();
    if (!outcome) fatal(outcome.error());
    if (restart) platform::restart_current_process();
    // All of the application has been ended and its logs written. What std::exit() would still
    // run are the libraries' exit handlers, which take a noticeable part of a close and end nothing
    // that outlives the process; the engine's helper processes end once we are gone.
    std::fflush(nullptr);
    std::_Exit(outcome.value());
}

Builder::Builder(std::unique_ptr<Runtime> runtime) : app_(new App) { app_->runtime_ = std::move(runtime); }

Builder& Builder::facility(std::unique_ptr<Facility> facility) {
    app_->facilities_.push_back(std::move(facility));
    return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
    app_->command_handler_ = std::move(handler);
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    app_->setup_ = std::move(hook);
    return *this;
}

Builder& Builder::early_setup(SetupHook hook) {
    early_setup_ = std::move(hook);
    return *this;
}

Builder& Builder::on_window_event(WindowEventHook hook) {
    app_->window_event_hook_ = std::move(hook);
    return *this;
}

Builder& Builder::navigation_policy(NavigationPolicy policy) {
    app_->navigation_policy_ = std::move(policy);
    return *this;
}

Builder& Builder::print_settings(std::function<PrintSettings()> source) {
    app_->print_settings_ = std::move(source);
    return *this;
}

Builder& Builder::on_page_failure(PageFailureHook hook) {
    app_->page_failure_hook_ = std::move(hook);
    return *this;
}

Builder& Builder::single_instance(std::string identifier) {
    instance_identifier_ = std::move(identifier);
    return *this;
}

platform::Result<std::unique_ptr<App>, BuildError> Builder::build(Context context) {
    App& app = *app_;
    // Before anything a second start must not do: touch the log, start the engine, make a window.
    std::optional<platform::Error> unclaimed;
    if (instance_identifier_) {
        auto claim = platform::claim_instance(*instance_identifier_);
        if (!claim) {
            unclaimed = claim.error();
        } else if (!claim.value()) {
            auto asked = platform::request_forward(*instance_identifier_, kForwardBudget);
            return BuildError{BuildError::Kind::another_instance, asked ? std::string() : asked.error().message};
        } else {
            app.instance_ = std::move(claim.value());
        }
    }
    app.context_ = std::move(context);
    for (const auto& facility : app.facilities_)
        if (auto initialised = facility->init(app.context_); !initialised) return failed(initialised.error());
    if (unclaimed) log::warn(log::kTarget, "running without the single-instance claim: {}", unclaimed->message);
    // An engine that is not there fails the build before the application has started anything.
    if (auto found = app.runtime_->find_engine(); !found) return failed(found.error());
    // Before anything is started: from now on an end of the session (SIGTERM, say) ends what was
    // started the way a close does, instead of the process.
    app.runtime_->on_session_end([&app] { app.end_session(); });
    // Before the toolkit and the engine, which take the longest: the application's own start-up
    // runs alongside theirs.
    if (early_setup_) early_setup_(app);
    if (auto ready = app.runtime_->init(app.context_); !ready) return failed(ready.error());
    if (!app.context_.window_icon_resource.empty()) {
        if (auto icon = app.runtime_->load_window_icon(app.context_.window_icon_resource); !icon)
            log::warn(log::kTarget, "failed to load the default window icon from the application icon resource: {}",
                      icon.error());
    }
    std::vector<Facility*> facilities;
    for (const auto& facility : app.facilities_) facilities.push_back(facility.get());
    app.recovery_ = std::make_unique<PageRecovery>();
    app.bridge_ = std::make_unique<Bridge>(
        CommandGate(app.context_.grant, app.context_.pages, app.runtime_->local_page_base()), std::move(facilities),
                                           app.command_handler_);
    return std::move(app_);
}

}  // namespace deskview
