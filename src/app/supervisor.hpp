#pragma once
// The back-end's supervision for the whole session, as one state machine on the event loop:
// start-up (launch, readiness wait, the window shown), then a watch on the back-end's end. An end
// nobody asked for is answered by a bounded number of restarts; a deliberate stop (stop_sidecar,
// the window closing) never is. Whenever the back-end cannot serve the window, the window says
// why and what to do, in place of a blank or an engine's page.
//
// Every step runs on the event loop and returns at once; waits are the loop's timers, the
// readiness probe's completions and the watch on the process's end.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/backend.hpp"
#include "app/backend_notices.hpp"
#include "deskview/app.hpp"
#include "platform/listeners.hpp"

namespace app_lib {

struct SupervisionSettings {
    std::uint16_t port = kBackendPort;
    ReadinessTiming readiness;
    // At most this many automatic restarts within `restart_window`; the next end stops them.
    int restart_limit = 3;
    std::chrono::minutes restart_window{5};
    // Where the back-end is looked for; by default "sidecar" in the program's folder.
    std::optional<std::filesystem::path> sidecar_dir;
};

class Supervisor {
public:
    explicit Supervisor(SupervisionSettings settings = {}) : settings_(std::move(settings)) {}
    Supervisor(const Supervisor&) = delete;
    Supervisor& operator=(const Supervisor&) = delete;

    // The start, before the toolkit and the engine are initialised (the framework's early set-up):
    // logs the start banner and the folders, starts the back-end and begins waiting for it, so
    // that the back-end comes up while the window and the engine do. Returns at once.
    void start(deskview::App& app);

    // The window is there (the framework's set-up hook). A start-up that ended before it is shown
    // in it now: the back-end's page, or the explanation of why it is not there. Otherwise the
    // window is shown when the wait ends.
    void windows_ready();

    // Runs `then` once the start-up has ended, right after its closing line (the window is shown
    // by then, on the back-end's page or on the explanation of why it is not there).
    void after_start_up(std::function<void()> then) { after_start_up_ = std::move(then); }

    // The window is closing: nothing is waited for, watched or started any more. True when the
    // start-up was still under way (its closing line is then the caller's to log).
    bool end();

    // stop_sidecar is about to stop the back-end: its end is deliberate and not restarted, and a
    // wait for it ends without a verdict (the window then says it was stopped). Call before the
    // child leaves the record.
    void stopping_deliberately();

    // A window is about to load a back-end page (a reload, a link, the return after a restart):
    // allowed unless another program holds the port on an address the page address reaches.
    // When one does, it is logged, and a window that was serving the back-end's pages explains
    // it instead. Nothing listening is allowed: that load fails, and says so, by itself.
    [[nodiscard]] bool may_load_backend_page();

    // A window's page is gone (a load failed, the page's process ended). True when the supervisor
    // answers it: in the main window while the supervisor's own notice stands there (a restart, a
    // retry, a failure), where a late failure of the page it replaced is only logged and the
    // notice stays, and a notice whose page process ended is shown again; also a failed load
    // during the start-up's wait, which the window's first navigation follows anyway. Otherwise
    // the framework's recovery answers it.
    [[nodiscard]] bool take_page_failure(const deskview::Window& failed, const deskview::PageFailure& failure);

private:
    enum class Phase {
        idle,        // not started
        starting,    // the first launch's wait; the window is still hidden
        running,     // the back-end serves the window
        restarting,  // started again after an unexpected end; the window says so
        retrying,    // started again at the user's request
        failed,      // not serving; the window explains and offers 重试 and 退出
        ended,       // the window is closing
    };

    [[nodiscard]] std::optional<BackendTrouble> launch();
    void launch_at_start();
    // Ends the back-end an earlier run left behind, then launches once it is gone.
    void end_leftover(const platform::ProcessMark& leftover);
    void await_leftover_end(const platform::ProcessMark& leftover);
    // Whether what answered on the port, on every address the page address reaches, is our
    // back-end's; false, with the holder logged, when another program holds any of them or no
    // back-end of ours runs.
    [[nodiscard]] bool listener_is_ours();
    // The first holder of the port that is not our back-end, on an address the page address
    // reaches; none when the system cannot tell (logged).
    [[nodiscard]] std::optional<platform::ListenerOwner> foreign_listener();
    void report_foreign(const platform::ListenerOwner& holder);
    void port_taken();
    void begin_wait();
    // Whether anything listens on the health address's port now (for the wait's looks).
    [[nodiscard]] bool listener_present();
    void waited(Readiness readiness);
    void exited();
    // No more watching the back-end's end (or waiting for how it ended).
    void stop_watching();
    void restart_or_give_up(const std::string& how_it_ended);
    void fail(const BackendTrouble& trouble);
    void notice_action(std::string_view action);
    void retry();
    // Ends the tree of the back-end in the record, if any, from the loop; `then` runs once it is gone.
    void end_recorded_backend(std::function<void()> then = {});
    void show_notice(const deskview::Notice& notice);
    // The start-up has ended: its closing line, now or, while the window is not there yet, once
    // it is (windows_ready).
    void end_start_up();
    void finish_start_up();
    // Sends the window to the back-end's page, shows and focuses it.
    void show_backend_page();
    [[nodiscard]] deskview::Window* window() const;
    [[nodiscard]] std::filesystem::path log_file() const;

    SupervisionSettings settings_;
    deskview::App* app_ = nullptr;
    Phase phase_ = Phase::idle;
    bool windows_ready_ = false;
    // The start-up ended before the window was there: its window half and closing line wait.
    bool start_up_held_ = false;
    std::filesystem::path data_dir_, sidecar_dir_;
    std::unique_ptr<ReadinessWait> wait_;
    deskview::ScheduledPtr watch_;
    // While the back-end's end waits for the report of how it ended: until when, and the timer.
    std::optional<std::chrono::steady_clock::time_point> exit_report_until_;
    deskview::ScheduledPtr exit_report_timer_;
    // The look at whether an earlier run's leftover back-end has gone yet, and until when.
    deskview::ScheduledPtr leftover_check_;
    std::chrono::steady_clock::time_point leftover_until_;
    // The process the watch is on; an end of any other is none of ours.
    std::uint32_t watched_pid_ = 0;
    // When the automatic restarts within the window were made.
    std::deque<std::chrono::steady_clock::time_point> restarts_;
    // The notice the supervisor last showed in the window: the one standing there while the phase
    // is restarting, retrying or failed.
    std::optional<deskview::Notice> notice_;
    // Where the window goes back to once the back-end serves again.
    std::string return_address_;
    std::function<void()> after_start_up_;
    // Who held the port when the last 200 came from elsewhere: "python3 (PID 1234)".
    std::string foreign_holder_;
    // The system could not say who listens on the port, and the log has said so.
    bool unverifiable_logged_ = false;
};

}  // namespace app_lib
