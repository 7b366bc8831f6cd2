#pragma once
// What a platform's windowing and web-view engine must offer the framework. One implementation
// per platform (gtk/ on Linux, webview2/ on Windows), plus a headless one (headless/) for tests.
// Every call is made on the thread that calls run(), which becomes the event-loop thread.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "deskview/context.hpp"
#include "deskview/window.hpp"
#include "platform/result.hpp"

namespace deskview {

struct WindowHooks {
    // Injected, in this order, into every main-frame document before its own scripts.
    std::vector<std::string> init_scripts;
    // A page message from the document at `origin_url`; returns the reply for the page.
    std::function<std::string(Window&, std::string_view origin_url, std::string_view message)> on_message;
    std::function<void(Window&, const WindowEvent&)> on_event;
};

class Runtime {
public:
    virtual ~Runtime() = default;

    // Prepares the engine; an error fails the application's build.
    [[nodiscard]] virtual platform::Result<void, std::string> init(const Context& context) = 0;

    // Loads the default window icon from the application's compiled-in resources; an error
    // leaves windows without an icon of their own.
    [[nodiscard]] virtual platform::Result<void, std::string> load_window_icon(const std::string& resource) = 0;

    // Creates a window from its declaration, on `start_url`. Windows declared invisible stay
    // hidden until shown.
    virtual Window& create_window(const WindowSpec& declaration, const std::string& start_url, const WindowHooks& hooks) = 0;

    // Runs the event loop: calls `on_ready` exactly once, as the running loop's first work, and
    // returns when the last window has closed or exit() was called. An exit() asked for before
    // run() does not skip `on_ready`: the application's set-up always runs once, so whatever it
    // starts is ended the usual way; the loop then ends right after it, serving nothing else.
    virtual void run(const std::function<void()>& on_ready) = 0;

    // Asks the event loop to end.
    virtual void exit() = 0;

    // Lets the loop serve, from inside work it is running (the set-up hook), whatever arrives
    // until `deadline`: window events, the engine's own work, page messages, other requests. What
    // is ready already is served even when the deadline has passed. Returns true at the deadline,
    // false as soon as the loop is to end (exit() was asked, or no window is left): the caller
    // then wraps up and returns, and the loop ends after it.
    [[nodiscard]] virtual bool serve_until(std::chrono::steady_clock::time_point deadline) = 0;

    // Where this runtime serves the application's page table: the address of the index page, under
    // which every other page's path follows. Fixed for the runtime's life.
    [[nodiscard]] virtual std::string local_page_base() const = 0;

    // The page side of this runtime's message channel, for bridge_script(): a JavaScript expression
    // whose value sends a message text and returns a Promise of the reply text (or null).
    [[nodiscard]] virtual std::string bridge_transport() const = 0;
};

// The runtime of this platform.
[[nodiscard]] std::unique_ptr<Runtime> default_runtime();

}  // namespace deskview
