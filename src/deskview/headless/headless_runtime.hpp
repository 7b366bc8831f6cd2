#pragma once
// A runtime without a display: windows are records of what was asked of them. Tests drive a whole
// application through it.
//
// Everything runs on the thread that calls run(). Work for the loop is queued with post() (from
// any thread); timers and exit watches come due on the same loop. The loop runs until quit().

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "deskview/notice_slot.hpp"
#include "deskview/runtime.hpp"

namespace deskview {

class HeadlessRuntime;

class HeadlessWindow final : public Window {
public:
    HeadlessWindow(HeadlessRuntime& runtime, const WindowSpec& declaration, std::string start_url,
                   const WindowHooks& hooks)
        : runtime_(runtime), declaration_(declaration), url_(std::move(start_url)), hooks_(hooks) {}

    const std::string& label() const noexcept override { return declaration_.label; }
    std::string url() const override { return url_; }
    platform::Result<void> eval(std::string_view script) override;
    platform::Result<void> show() override;
    platform::Result<void> set_focus() override;
    platform::Result<void> come_forward() override;
    platform::Result<void> navigate(std::string_view url) override;
    platform::Result<void> reload() override;
    platform::Result<void> show_notice(const Notice& notice, std::function<void(std::string_view)> on_action) override;
    void close() override;
    std::optional<WindowPlacement> placement() const override { return placement_; }
    void restore_placement(const WindowPlacement& saved) override;

    // Where the window says it is from now on (placement()); nothing: it cannot tell.
    void set_placement(std::optional<WindowPlacement> placement) { placement_ = std::move(placement); }
    // What restore_placement() fitted the saved placement to, on the runtime's monitors.
    [[nodiscard]] const std::optional<FittedPlacement>& restored() const noexcept { return restored_; }

    // What the window went through, in order: "show", "focus", "forward", "eval:<script>",
    // "navigate:<url>", "refused:<url>", "reload", "notice:<title>", "event:<kind>", "restore_placement".
    [[nodiscard]] const std::vector<std::string>& journal() const noexcept { return journal_; }
    [[nodiscard]] bool visible() const noexcept { return visible_; }
    [[nodiscard]] bool focused() const noexcept { return focused_; }
    [[nodiscard]] bool closed() const noexcept { return closed_; }
    [[nodiscard]] const WindowSpec& declaration() const noexcept { return declaration_; }
    [[nodiscard]] const std::vector<std::string>& init_scripts() const noexcept { return hooks_.init_scripts; }
    // The notice shown now, if any, and the address of its button `action`.
    [[nodiscard]] const std::optional<Notice>& notice() const noexcept { return notice_; }
    [[nodiscard]] std::string notice_button(std::string_view action) const;

    // A page message as if sent by the document at `origin_url`; returns the reply text.
    std::string post_message(std::string_view origin_url, std::string_view message);
    // Pretends the page went to `url` (the window's document address changes; a notice ends).
    void navigated(std::string url);
    // As if the page started a load of `url` (a link, a script): it happens when the application
    // allows it, as navigate() does. Returns whether it happened.
    bool page_navigates(std::string_view url);
    // Delivers a window event to the application.
    void emit(const WindowEvent& event);
    // As if the user chose the notice's button `action`; false when no notice is shown.
    bool choose(std::string_view action) { return press(notice_button(action)); }
    // As if a notice's button at `url` was pressed (one kept from an earlier notice, say); false
    // when it reached no notice.
    bool press(std::string_view url);
    // As if the engine lost the page.
    void fail_page(const PageFailure& failure);

private:
    friend class HeadlessRuntime;
    HeadlessRuntime& runtime_;
    WindowSpec declaration_;
    std::string url_;
    WindowHooks hooks_;
    std::vector<std::string> journal_;
    std::optional<Notice> notice_;
    std::optional<WindowPlacement> placement_;
    std::optional<FittedPlacement> restored_;
    NoticeSlot notice_slot_;
    bool visible_ = false, focused_ = false, closed_ = false;
};

class HeadlessRuntime final : public Runtime {
public:
    HeadlessRuntime();
    ~HeadlessRuntime() override;

    platform::Result<void, std::string> find_engine() override {
        if (!engine_error_.empty()) return engine_error_;
        return {};
    }
    platform::Result<void, std::string> init(const Context&) override {
        if (!init_error_.empty()) return init_error_;
        initialised_ = true;
        return {};
    }
    platform::Result<void, std::string> load_window_icon(const std::string& resource) override;
    Window& create_window(const WindowSpec& declaration, const std::string& start_url, const WindowHooks& hooks) override;
    void run() override;
    void quit() override;
    void post(std::function<void()> work) override;
    ScheduledPtr start_timer(std::chrono::milliseconds delay, std::function<void()> work) override;
    ScheduledPtr watch_io(const platform::IoWait& wait, std::function<void()> on_ready) override;
    void on_session_end(std::function<void()> handler) override { session_end_ = std::move(handler); }
    std::string local_page_base() const override { return std::string(kLocalPageBase); }
    // Its pages run no scripts; a page that did would find no way out.
    std::string bridge_transport() const override { return "null"; }

    // A user's request to close the window: the application hears close_requested, then the
    // window closes and the application hears destroyed.
    void request_close(HeadlessWindow& window);
    // As if the session ended (a SIGTERM, a log-out).
    void end_session();

    [[nodiscard]] HeadlessWindow* window(std::string_view label) const noexcept;
    [[nodiscard]] const std::string& window_icon() const noexcept { return icon_; }
    // The monitors its windows are placed on.
    void set_monitors(std::vector<Monitor> monitors) { monitors_ = std::move(monitors); }
    [[nodiscard]] const std::vector<Monitor>& monitors() const noexcept { return monitors_; }

    // Makes load_window_icon fail, as a program whose icon resource is unreadable would.
    void fail_icon_with(std::string error) { icon_error_ = std::move(error); }
    // Makes the next windows fail (on_failed with `reason`) instead of becoming ready.
    void fail_windows_with(std::string reason) { window_error_ = std::move(reason); }
    // Makes find_engine() fail, as a computer without the engine would.
    void fail_engine_with(std::string reason) { engine_error_ = std::move(reason); }
    // Makes init() fail, as a toolkit without a display would.
    void fail_init_with(std::string reason) { init_error_ = std::move(reason); }
    // The next windows report back only once release_windows() is called, as an engine that is
    // slow to make its web views does.
    void hold_windows() { hold_windows_ = true; }
    void release_windows();
    [[nodiscard]] bool initialised() const noexcept { return initialised_; }

private:
    struct Timer;
    struct IoWatch;
    void cancel_timer(std::uint64_t id);

    std::vector<std::unique_ptr<HeadlessWindow>> windows_;
    std::vector<Monitor> monitors_;
    std::string icon_, icon_error_, window_error_, engine_error_, init_error_;
    bool hold_windows_ = false;
    std::vector<std::function<void()>> held_reports_;
    bool initialised_ = false;
    std::function<void()> session_end_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    // Due time and id → work; ids tell apart timers due at the same moment.
    std::map<std::pair<std::chrono::steady_clock::time_point, std::uint64_t>, std::function<void()>> timers_;
    std::uint64_t next_timer_ = 1;
    bool quit_ = false;
};

}  // namespace deskview
