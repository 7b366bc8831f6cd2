#pragma once
// What the framework does when a window's page is gone: a crashed page process is reloaded once,
// and shown the framework's notice when it crashes again within a minute; a page that could not
// be loaded is replaced by the notice with a way to try again. No engine error page is shown.
// It answers only the failures the application's hook (Builder::on_page_failure) left to it.

#include <chrono>
#include <map>
#include <string>

#include "deskview/runtime.hpp"
#include "deskview/window.hpp"

namespace deskview {

class PageRecovery {
public:
    using Clock = std::chrono::steady_clock;
    // A second crash within this time of the first is not reloaded again.
    static constexpr std::chrono::seconds kCrashWindow{60};

    void on_failure(Window& window, const PageFailure& failure);
    // The window is gone: what was known of it is forgotten.
    void forget(const Window& window) { last_crash_.erase(&window); }

private:
    void page_process_ended(Window& window, const PageFailure& failure);
    void load_failed(Window& window, const PageFailure& failure);

    std::map<const Window*, Clock::time_point> last_crash_;
};

}  // namespace deskview
