/*
 * Stands in for a windowing system: calls on a window set a few flags and append to its journal,
 * and simulated user or page actions call the application's hooks directly. The loop draws on a
 * queue of posted work and a map of timers sorted by due time, both guarded by one mutex. Watches
 * on system objects are built from repeated short timers. New windows report through the same
 * queue, so the application sees them become ready only once the loop runs.
 */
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
    // Reached only by a value outside the enumerators listed above.
    return "unknown";
}

platform::Result<void> closed_window() { return platform::Error{0, "the window is closed"}; }

// How often a watched descriptor or handle is looked at: this loop sleeps on a condition
// variable, which no OS object can wake.
constexpr std::chrono::milliseconds kIoPollPeriod{5};

}  // namespace

// The script is recorded, not run.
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
    // A hidden window stays hidden and unfocused; the call still succeeds and leaves no journal
    // entry.
    if (!visible_) return {};
    journal_.emplace_back("forward");
    focused_ = true;
    return {};
}

// A load the application refuses is still a success here; only the journal's "refused:" entry
// shows it.
platform::Result<void> HeadlessWindow::navigate(std::string_view url) {
    if (closed_) return closed_window();
    (void)page_navigates(url);
    return {};
}

bool HeadlessWindow::page_navigates(std::string_view url) {
    if (closed_) return false;
    // Without a hook every address is allowed.
    if (hooks_.allow_navigation && !hooks_.allow_navigation(*this, url)) {
        journal_.push_back("refused:" + std::string(url));
        return false;
    }
    journal_.push_back("navigate:" + std::string(url));
    navigated(std::string(url));
    return true;
}

platform::Result<void> HeadlessWindow::reload() {
    if (closed_) return closed_window();
    journal_.emplace_back("reload");
    return {};
}

platform::Result<void> HeadlessWindow::show_notice(const Notice& notice, std::function<void(std::string_view)> on_action) {
    if (closed_) return closed_window();
    journal_.push_back("notice:" + notice.title);
    // The notice replaces the page, so url() stops giving the page's address until the next
    // navigation.
    url_ = "about:blank";
    notice_ = notice;
    (void)notice_slot_.open(std::move(on_action));
    return {};
}

// Goes through the runtime so that the application hears the same events as when the user closes
// the window.
void HeadlessWindow::close() { runtime_.request_close(*this); }

// Stores only the fitted result for restored(); placement() keeps answering what set_placement()
// gave it.
void HeadlessWindow::restore_placement(const WindowPlacement& saved) {
    restored_ = fit_placement(saved, runtime_.monitors(), declaration_.min_inner_size);
    journal_.push_back("restore_placement");
}

// Writes nothing to the journal; page_navigates() does that before calling here.
void HeadlessWindow::navigated(std::string url) {
    url_ = std::move(url);
    notice_.reset();
    notice_slot_.close();
}

std::string HeadlessWindow::notice_button(std::string_view action) const {
    return notice_button_address(notice_slot_.serial(), action);
}

bool HeadlessWindow::press(std::string_view url) { return notice_slot_.press(url); }

void HeadlessWindow::fail_page(const PageFailure& failure) {
    if (hooks_.on_page_failure) hooks_.on_page_failure(*this, failure);
}

// The on_message hook must be set, as the reply comes from it.
std::string HeadlessWindow::post_message(std::string_view origin_url, std::string_view message) {
    return hooks_.on_message(*this, origin_url, message);
}

void HeadlessWindow::emit(const WindowEvent& event) {
    // Recorded before the hook runs, so entries the hook causes come after the event.
    journal_.push_back("event:" + std::string(kind_name(event.kind)));
    if (hooks_.on_event) hooks_.on_event(*this, event);
}

// The owner's handle on a timer: destroying it cancels the work. It refers to the runtime, so it
// must go first.
struct HeadlessRuntime::Timer final : Scheduled {
    Timer(HeadlessRuntime& runtime_, std::uint64_t id_) : runtime(runtime_), id(id_) {}
    ~Timer() override { runtime.cancel_timer(id); }
    HeadlessRuntime& runtime;
    std::uint64_t id;
};

// Looks at the object on a short period, from the loop itself.
struct HeadlessRuntime::IoWatch final : Scheduled {
    IoWatch(HeadlessRuntime& runtime_, const platform::IoWait& wait_, std::function<void()> on_ready_)
        : runtime(runtime_), wait(wait_), on_ready(std::move(on_ready_)) {
        look();
    }
    // Each look is a one-shot timer that arms the next. Replacing `timer` from inside its own
    // callback is possible because run() has already moved the work out of the map, so cancelling
    // the old id finds nothing.
    void look() {
        timer = runtime.start_timer(kIoPollPeriod, [this] {
            // A wait the system refuses counts as ready: the owner's next call says why.
            if (auto ready = platform::wait_ready(wait, std::chrono::milliseconds(0)); ready && !ready.value())
                return look();
            // The handler may destroy this watch: nothing of it is touched after the call.
            auto handler = std::move(on_ready);
            handler();
        });
    }
    HeadlessRuntime& runtime;
    platform::IoWait wait;
    std::function<void()> on_ready;
    ScheduledPtr timer;
};

HeadlessRuntime::HeadlessRuntime() = default;
HeadlessRuntime::~HeadlessRuntime() = default;

platform::Result<void, std::string> HeadlessRuntime::load_window_icon(const std::string& resource) {
    if (!icon_error_.empty()) return icon_error_;
    icon_ = resource;
    return {};
}

Window& HeadlessRuntime::create_window(const WindowSpec& declaration, const std::string& start_url, const WindowHooks& hooks) {
    windows_.push_back(std::make_unique<HeadlessWindow>(*this, declaration, start_url, hooks));
    // The reference stays valid as the list grows, since the list holds pointers, and closed
    // windows are not removed from it.
    HeadlessWindow& window = *windows_.back();
    window.visible_ = declaration.visible;
    // Like a real engine, the window reports back through the loop, not from inside this call.
    auto report = [&window, error = window_error_] {
        // The reason was copied when the window was created, so a later fail_windows_with() does
        // not change this report.
        if (!error.empty()) {
            if (window.hooks_.on_failed) window.hooks_.on_failed(window, error);
        } else if (window.hooks_.on_ready) {
            window.hooks_.on_ready(window);
        }
    };
    if (hold_windows_)
        held_reports_.push_back(std::move(report));
    else
        post(std::move(report));
    return window;
}

void HeadlessRuntime::release_windows() {
    hold_windows_ = false;
    // The list is emptied before posting, and the reports keep the order in which their windows
    // were created.
    for (auto& report : std::exchange(held_reports_, {})) post(std::move(report));
}

// Closed windows are found too; with a repeated label the oldest wins.
HeadlessWindow* HeadlessRuntime::window(std::string_view label) const noexcept {
    for (const auto& window : windows_)
        if (window->label() == label) return window.get();
    return nullptr;
}

void HeadlessRuntime::request_close(HeadlessWindow& window) {
    if (window.closed_) return;
    // The window still counts as open while this hook runs, so calls on it work. It is closed by
    // the time "destroyed" is heard.
    window.emit({WindowEvent::Kind::close_requested});
    window.closed_ = true;
    window.visible_ = false;
    window.emit({WindowEvent::Kind::destroyed});
}

void HeadlessRuntime::end_session() {
    if (session_end_) session_end_();
}

void HeadlessRuntime::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    // Notified after the lock is released, so the woken loop does not run straight into a held
    // mutex.
    wake_.notify_one();
}

ScheduledPtr HeadlessRuntime::start_timer(std::chrono::milliseconds delay, std::function<void()> work) {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = next_timer_++;
    // Two timers due at the same instant with ids 4 and 5 are two separate keys, and 4 runs first.
    timers_.emplace(std::make_pair(std::chrono::steady_clock::now() + delay, id), std::move(work));
    // A caller that discards this handle cancels the timer at once.
    return std::make_unique<Timer>(*this, id);
}

void HeadlessRuntime::cancel_timer(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    // Searched by id alone, because the due time leads the key and is not known here. An id that
    // has already run matches nothing.
    std::erase_if(timers_, [id](const auto& entry) { return entry.first.second == id; });
}

ScheduledPtr HeadlessRuntime::watch_io(const platform::IoWait& wait, std::function<void()> on_ready) {
    return std::make_unique<IoWatch>(*this, wait, std::move(on_ready));
}

void HeadlessRuntime::quit() {
    {
        std::lock_guard lock(mutex_);
        // Not reset anywhere, so work still queued is left undone and a later run() returns at
        // once.
        quit_ = true;
    }
    wake_.notify_one();
}

void HeadlessRuntime::run() {
    while (true) {
        std::function<void()> work;
        {
            std::unique_lock lock(mutex_);
            // Checked again after each wake-up, since a wait can end for no reason and the
            // earliest timer may have changed.
            while (!quit_ && queue_.empty()) {
                const auto now = std::chrono::steady_clock::now();
                if (!timers_.empty() && timers_.begin()->first.first <= now) break;
                if (timers_.empty())
                    wake_.wait(lock);
                else
                    wake_.wait_until(lock, timers_.begin()->first.first);
            }
            if (quit_) return;
            // Posted work goes ahead of a timer that is already due.
            if (!queue_.empty()) {
                work = std::move(queue_.front());
                queue_.pop_front();
            } else {
                // A timer is due; it runs once and is gone before its work runs.
                auto due = timers_.begin();
                work = std::move(due->second);
                timers_.erase(due);
            }
        }
        // Runs with the mutex released: work that posts, starts or cancels a timer, or quits would
        // otherwise deadlock on it.
        work();
    }
}

}  // namespace deskview
