#pragma once
// A runtime without a display: windows are records of what was asked of them. Tests drive a whole
// application through it; platforms without a web-view engine of their own run on it too.
//
// Everything runs on the thread that calls run(). Work for the loop is queued with post(); the
// loop runs queued work in order and ends when the last window has closed or exit() was called.
// post() may be called from any thread.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "deskview/runtime.hpp"

namespace deskview {

class HeadlessRuntime;

class HeadlessWindow final : public Window {
public:
    HeadlessWindow(const WindowSpec& declaration, std::string start_url, const WindowHooks& hooks)
        : declaration_(declaration), url_(std::move(start_url)), hooks_(hooks) {}

    const std::string& label() const noexcept override { return declaration_.label; }
    std::string url() const override { return url_; }
    platform::Result<void> eval(std::string_view script) override;
    platform::Result<void> show() override;
    platform::Result<void> set_focus() override;
    platform::Result<void> come_forward() override;

    // What the window went through, in order: "show", "focus", "forward", "eval:<script>",
    // "event:<kind>".
    [[nodiscard]] const std::vector<std::string>& journal() const noexcept { return journal_; }
    [[nodiscard]] bool visible() const noexcept { return visible_; }
    [[nodiscard]] bool focused() const noexcept { return focused_; }
    [[nodiscard]] bool closed() const noexcept { return closed_; }
    [[nodiscard]] const WindowSpec& declaration() const noexcept { return declaration_; }
    [[nodiscard]] const std::vector<std::string>& init_scripts() const noexcept { return hooks_.init_scripts; }

    // A page message as if sent by the document at `origin_url`; returns the reply text.
    std::string post_message(std::string_view origin_url, std::string_view message);
    // Pretends the page went to `url` (the window's document address changes).
    void navigate(std::string url) { url_ = std::move(url); }
    // Delivers a window event to the application.
    void emit(const WindowEvent& event);

private:
    friend class HeadlessRuntime;
    WindowSpec declaration_;
    std::string url_;
    WindowHooks hooks_;
    std::vector<std::string> journal_;
    bool visible_ = false, focused_ = false, closed_ = false;
};

class HeadlessRuntime final : public Runtime {
public:
    platform::Result<void, std::string> init(const Context&) override { return {}; }
    platform::Result<void, std::string> load_window_icon(const std::string& resource) override;
    Window& create_window(const WindowSpec& declaration, const std::string& start_url, const WindowHooks& hooks) override;
    void run(const std::function<void()>& on_ready) override;
    void exit() override;
    bool serve_until(std::chrono::steady_clock::time_point deadline) override;
    std::string local_page_base() const override { return std::string(kLocalPageBase); }
    // Its pages run no scripts; a page that did would find no way out.
    std::string bridge_transport() const override { return "null"; }

    // Queues work for the event loop.
    void post(std::function<void()> work);

    // A user's request to close the window: the application hears close_requested, then the
    // window closes and the application hears destroyed.
    void request_close(HeadlessWindow& window);

    [[nodiscard]] HeadlessWindow* window(std::string_view label) const noexcept;
    [[nodiscard]] const std::string& window_icon() const noexcept { return icon_; }

    // Makes load_window_icon fail, as a program whose icon resource is unreadable would.
    void fail_icon_with(std::string error) { icon_error_ = std::move(error); }

private:
    [[nodiscard]] bool any_open() const noexcept;
    // Runs queued work until `deadline` (without one, for good); false once the loop is to end.
    bool serve(std::optional<std::chrono::steady_clock::time_point> deadline);

    std::vector<std::unique_ptr<HeadlessWindow>> windows_;
    std::string icon_, icon_error_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool exit_requested_ = false;
};

}  // namespace deskview
