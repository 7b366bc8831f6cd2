#pragma once
// Building and running an application: facilities, managed state, the command handler, the
// set-up hook and the window-event hook go into a Builder; build() makes the App, run() hands
// the calling (main) thread to the event loop.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "deskview/command.hpp"
#include "deskview/context.hpp"
#include "deskview/facility.hpp"
#include "deskview/runtime.hpp"
#include "deskview/window.hpp"
#include "platform/instance.hpp"
#include "platform/result.hpp"

namespace deskview {

inline constexpr std::string_view kFrameworkName = "DeskView";

class App;
using SetupHook = std::function<void(App&)>;
using WindowEventHook = std::function<void(App&, Window&, const WindowEvent&)>;
// Whether a window may load the document at `url` (see WindowHooks::allow_navigation). It is
// never asked about the framework's own pages, which every window may show.
using NavigationPolicy = std::function<bool(App&, Window&, std::string_view url)>;
// A window's page is gone (see PageFailure). True: the application has answered it, and the
// framework does nothing more; false: the framework's own recovery does (a reload, its notice).
using PageFailureHook = std::function<bool(App&, Window&, const PageFailure&)>;

// Managed state: values of any type, one per type, looked up by type.
class StateRegistry {
public:
    template <class T, class... Args>
    void emplace(Args&&... args) {
        entries_.push_back({typeid(T), std::make_shared<T>(std::forward<Args>(args)...)});
    }
    // Null when nothing of type T was registered.
    template <class T>
    [[nodiscard]] T* find() const noexcept {
        for (const auto& entry : entries_)
            if (entry.type == typeid(T)) return static_cast<T*>(entry.value.get());
        return nullptr;
    }
    // Destroys the values, last registered first.
    void clear() noexcept {
        while (!entries_.empty()) entries_.pop_back();
    }
    ~StateRegistry() { clear(); }

private:
    struct Entry {
        std::type_index type;
        std::shared_ptr<void> value;
    };
    std::vector<Entry> entries_;
};

class App {
public:
    App(const App&) = delete;
    App& operator=(const App&) = delete;
    // Destroys the managed state (last registered first), then the windows and the engine.
    ~App();

    // Runs the event loop: makes the declared windows, runs the set-up hook once every one of them
    // is ready, and returns when the last window has closed or exit() was called: the exit code,
    // or, when the engine could not make a window, why (in the user's words; the set-up hook
    // then never ran).
    [[nodiscard]] platform::Result<int, std::string> run();
    // Ends the event loop with `code`.
    void exit(int code);
    // Ends the event loop; run_to_exit() then starts the program anew.
    void restart();
    [[nodiscard]] bool restart_requested() const noexcept { return restart_; }
    // The user's session is ending and the process may be ended as soon as the runtime's handler
    // returns (Windows): what a close would leave to the loop must be finished within the close.
    [[nodiscard]] bool close_must_finish_at_once() const noexcept {
        return session_ending_ && runtime_->session_end_is_final();
    }

    // The event loop's own means of waiting, for hooks and commands (see Runtime): work queued
    // from any thread, a timer, a watch on a child process's end. Each calls back on the loop.
    void post(std::function<void()> work) { runtime_->post(std::move(work)); }
    [[nodiscard]] ScheduledPtr start_timer(std::chrono::milliseconds delay, std::function<void()> work) {
        return runtime_->start_timer(delay, std::move(work));
    }
    [[nodiscard]] ScheduledPtr watch_exit(const platform::Child& child, std::function<void()> on_ended) {
        return runtime_->watch_exit(child, std::move(on_ended));
    }
    [[nodiscard]] ScheduledPtr watch_io(const platform::IoWait& wait, std::function<void()> on_ready) {
        return runtime_->watch_io(wait, std::move(on_ready));
    }

    // Keeps the loop running once the last window is gone, until every hold is given up: for
    // work that must end before the program does (a child's tree being ended), and that must not
    // hold the loop meanwhile. Give it up on the loop thread. A hold does not keep exit() or a
    // fatal error from ending the loop.
    class ExitHold {
    public:
        ExitHold() = default;
        explicit ExitHold(App& app) noexcept : app_(&app) { ++app.exit_holds_; }
        ExitHold(ExitHold&& other) noexcept : app_(std::exchange(other.app_, nullptr)) {}
        ExitHold& operator=(ExitHold&& other) noexcept {
            if (this != &other) {
                release();
                app_ = std::exchange(other.app_, nullptr);
            }
            return *this;
        }
        ExitHold(const ExitHold&) = delete;
        ExitHold& operator=(const ExitHold&) = delete;
        ~ExitHold() { release(); }
        void release() noexcept {
            if (App* app = std::exchange(app_, nullptr)) app->exit_hold_released();
        }

    private:
        App* app_ = nullptr;
    };
    [[nodiscard]] ExitHold hold_exit() { return ExitHold(*this); }

    // The managed state of type T. Asking for a type that was never registered is a
    // programming error and ends the program.
    template <class T>
    [[nodiscard]] T& state() const {
        if (T* value = state_.find<T>()) return *value;
        fatal_missing_state(typeid(T).name());
    }

    // The window with `label`, or null.
    [[nodiscard]] Window* window(std::string_view label) const noexcept;
    [[nodiscard]] const Context& context() const noexcept { return context_; }
    [[nodiscard]] const AppIdentity& identity() const noexcept { return context_.identity; }

    // The per-user application data folder, the log folder and the folder of the executable.
    [[nodiscard]] platform::Result<std::filesystem::path> app_data_dir() const;
    [[nodiscard]] platform::Result<std::filesystem::path> app_log_dir() const;
    [[nodiscard]] platform::Result<std::filesystem::path> resource_dir() const;

    [[nodiscard]] Runtime& runtime() const noexcept { return *runtime_; }

private:
    friend class Builder;
    App() = default;
    [[noreturn]] static void fatal_missing_state(const char* type) noexcept;
    void create_windows();
    void window_ready(Window& window);
    void window_failed(const std::string& reason);
    void window_gone(Window& window);
    void exit_hold_released() noexcept;
    // The last window is gone: the loop ends once nothing holds it.
    void end_when_released();
    void end_session();
    void come_forward();
    // Serves later starts' requests from the loop.
    void watch_instance();
    void keep_placement(Window& window);
    std::string on_page_message(Window& window, std::string_view origin_url, std::string_view raw);
    bool allow_navigation(Window& window, std::string_view url);
    void page_failed(Window& window, const PageFailure& failure);

    // One window as the loop knows it.
    struct OpenWindow {
        Window* window;
        bool ready = false;
        // Its placement is saved when it closes.
        bool remember_placement = false;
    };

    // First, so that it is given up last, once nothing of the application is left; or as soon as
    // the last window is gone.
    std::optional<platform::InstanceClaim> instance_;
    Context context_;
    std::unique_ptr<Runtime> runtime_;
    // After the runtime, so that it is cancelled while the runtime is still there.
    ScheduledPtr instance_watch_;
    std::vector<std::unique_ptr<Facility>> facilities_;
    StateRegistry state_;
    CommandHandler command_handler_;
    SetupHook setup_;
    WindowEventHook window_event_hook_;
    NavigationPolicy navigation_policy_;
    PageFailureHook page_failure_hook_;
    std::function<PrintSettings()> print_settings_;
    std::vector<OpenWindow> windows_;
    std::unique_ptr<class Bridge> bridge_;
    std::unique_ptr<class PageRecovery> recovery_;
    // The windows' saved placements; only when a window remembers its placement.
    std::unique_ptr<class PlacementStore> placements_;
    // The loop is ending (exit(), a fatal error, the last window gone): nothing new starts.
    bool ending_ = false;
    bool set_up_ = false;
    int exit_holds_ = 0;
    bool session_ending_ = false;
    // The loop has made the windows; an end of the session heard before waits for them.
    bool windows_made_ = false;
    bool end_pending_ = false;
    bool windows_gone_ = false;
    std::optional<std::string> fatal_;
    int exit_code_ = 0;
    bool restart_ = false;
};

// Runs `app`, destroys it (and with it the managed state), then ends the process with the
// exit code, or replaces it with a fresh start of the program when a restart was asked for. When
// the engine could not make a window, `fatal` is called with the reason once the application is
// destroyed; it ends the process.
[[noreturn]] void run_to_exit(std::unique_ptr<App> app, const std::function<void(const std::string&)>& fatal);

// Why build() made no application.
struct BuildError {
    enum class Kind {
        // Something failed; `message` says what. No window exists.
        failed,
        // Another process of this user holds the application (Builder::single_instance) and was
        // asked to come forward; nothing was initialised. `message` is empty when it answered,
        // else why it did not (it may still be starting, with its event loop busy).
        another_instance,
    };
    Kind kind = Kind::failed;
    std::string message;
};

class Builder {
public:
    explicit Builder(std::unique_ptr<Runtime> runtime = default_runtime());

    // Facilities are initialised in the order they are added, while build() runs.
    Builder& facility(std::unique_ptr<Facility> facility);

    // Registers one value of type T, built in place from `args`.
    template <class T, class... Args>
    Builder& manage(Args&&... args) {
        app_->state_.emplace<T>(std::forward<Args>(args)...);
        return *this;
    }

    Builder& invoke_handler(CommandHandler handler);
    // Called once while build() runs, right after the single-instance claim and the facilities'
    // initialisation (the log is active), and before the runtime starts its toolkit and engine, so
    // that what it starts (a child process, say) comes up while they do. No window exists yet: it
    // must not wait, and what it schedules (App::start_timer, App::watch_io, App::watch_exit,
    // App::post) runs once the loop does. Not called for a start that found another instance, nor
    // when the runtime cannot find its engine (Runtime::find_engine). A build that fails after it
    // destroys the App, and with it the managed state, which must end what the hook started.
    Builder& early_setup(SetupHook hook);
    // Called once on the event-loop thread, as soon as every declared window is ready. It must not
    // wait: what takes time is started here and finished by the loop's events (App::start_timer,
    // App::watch_exit, App::post).
    Builder& setup(SetupHook hook);
    // Called for every event of every window.
    Builder& on_window_event(WindowEventHook hook);
    // Decides which documents the windows may load; without one, any.
    Builder& navigation_policy(NavigationPolicy policy);
    // Hears every page failure first, so that an application showing its own notice in a window
    // keeps it there; without one, the framework's recovery answers them all.
    Builder& on_page_failure(PageFailureHook hook);
    // The installation's printing settings, asked at each print of any window's page, so that a
    // change takes effect at the next print. Without it, pages print with the system's dialog.
    Builder& print_settings(std::function<PrintSettings()> source);

    // One instance of the application per user, named by `identifier`. build() claims it before
    // anything else; when another process holds it, build() asks that one to bring its windows
    // forward and does nothing more. The App holds the claim until it is destroyed. A claim that
    // cannot be tried at all is logged, and the application runs without one.
    Builder& single_instance(std::string identifier);

    // Claims the instance (if asked to), then initialises the facilities, looks for the engine,
    // runs the early set-up hook, initialises the toolkit and the engine, and loads the window icon.
    [[nodiscard]] platform::Result<std::unique_ptr<App>, BuildError> build(Context context);

private:
    std::unique_ptr<App> app_;
    SetupHook early_setup_;
    std::optional<std::string> instance_identifier_;
};

}  // namespace deskview
