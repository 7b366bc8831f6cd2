#include "deskview/headless/headless_runtime.hpp"

namespace deskview {

namespace {

std::string_view kind_name(WindowEvent::Kind kind) {
    switch (kind) {
        case WindowEvent::Kind::close_requested: return "close_requested";
        case WindowEvent::Kind::resized: return "resized";
        case WindowEvent::Kind::moved: return "moved";
        case WindowEvent::Kind::destroyed: return "destroyed";
        case WindowEvent::Kind::focus_changed: return "focus_changed";
        case WindowEvent::Kind::scale_factor_changed: return "scale_factor_changed";
        case WindowEvent::Kind::drag_drop: return "drag_drop";
        case WindowEvent::Kind::theme_changed: return "theme_changed";
    }
    return "unknown";
}

platform::Result<void> closed_window() { return platform::Error{0, "the window is closed"}; }

}  // namespace

platform::Result<void> HeadlessWindow::eval(std::string_view script) {
    if (closed_) return closed_window();
    journal_.push_back("eval:" + std::string(script));
    return {};
}

platform::Result<void> HeadlessWindow::show() {
    if (closed_) return closed_window();
    journal_.emplace_back("show");
    visible_ = true;
    return {};
}

platform::Result<void> HeadlessWindow::set_focus() {
    if (closed_) return closed_window();
    journal_.emplace_back("focus");
    focused_ = true;
    return {};
}

platform::Result<void> HeadlessWindow::come_forward() {
    if (closed_) return closed_window();
    if (!visible_) return {};
    journal_.emplace_back("forward");
    focused_ = true;
    return {};
}

std::string HeadlessWindow::post_message(std::string_view origin_url, std::string_view message) {
    return hooks_.on_message(*this, origin_url, message);
}

void HeadlessWindow::emit(const WindowEvent& event) {
    journal_.push_back("event:" + std::string(kind_name(event.kind)));
    if (hooks_.on_event) hooks_.on_event(*this, event);
}

platform::Result<void, std::string> HeadlessRuntime::load_window_icon(const std::string& resource) {
    if (!icon_error_.empty()) return icon_error_;
    icon_ = resource;
    return {};
}

Window& HeadlessRuntime::create_window(const WindowSpec& declaration, const std::string& start_url, const WindowHooks& hooks) {
    windows_.push_back(std::make_unique<HeadlessWindow>(declaration, start_url, hooks));
    HeadlessWindow& window = *windows_.back();
    window.visible_ = declaration.visible;
    return window;
}

HeadlessWindow* HeadlessRuntime::window(std::string_view label) const noexcept {
    for (const auto& window : windows_)
        if (window->label() == label) return window.get();
    return nullptr;
}

void HeadlessRuntime::request_close(HeadlessWindow& window) {
    if (window.closed_) return;
    window.emit({WindowEvent::Kind::close_requested});
    window.closed_ = true;
    window.visible_ = false;
    window.emit({WindowEvent::Kind::destroyed});
}

void HeadlessRuntime::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    wake_.notify_one();
}

void HeadlessRuntime::exit() {
    {
        std::lock_guard lock(mutex_);
        exit_requested_ = true;
    }
    wake_.notify_one();
}

bool HeadlessRuntime::any_open() const noexcept {
    for (const auto& window : windows_)
        if (!window->closed_) return true;
    return false;
}

bool HeadlessRuntime::serve(std::optional<std::chrono::steady_clock::time_point> deadline) {
    while (true) {
        std::function<void()> work;
        {
            std::unique_lock lock(mutex_);
            const auto woken = [&] { return exit_requested_ || !queue_.empty() || !any_open(); };
            if (!deadline) {
                wake_.wait(lock, woken);
            } else if (!wake_.wait_until(lock, *deadline, woken)) {
                return true;
            }
            // Like a real loop, it ends with the last window, whatever work is still queued.
            if (exit_requested_ || !any_open()) return false;
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        work();
    }
}

void HeadlessRuntime::run(const std::function<void()>& on_ready) {
    on_ready();
    (void)serve(std::nullopt);
}

bool HeadlessRuntime::serve_until(std::chrono::steady_clock::time_point deadline) { return serve(deadline); }

}  // namespace deskview
