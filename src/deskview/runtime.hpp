#pragma once
// What a platform's windowing and web-view engine must offer the framework. One implementation
// per platform (gtk/ on Linux, webview2/ on Windows), plus a headless one (headless/) for tests.
//
// A runtime is an event loop and windows, nothing more: the loop's bookkeeping (which windows are
// open and ready, when the loop ends, when the application's set-up runs) lives once, in the App.
// Nothing here nests the loop: waiting is always a timer, a watch or a completion that calls back.
// Every call is made on the thread that calls run(), the event-loop thread, except post().

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "deskview/context.hpp"
#include "deskview/print_settings.hpp"
#include "deskview/window.hpp"
#include "platform/io_wait.hpp"
#include "platform/process.hpp"
#include "platform/result.hpp"

namespace deskview {

// Work waiting on the event loop (a timer, a watch). Destroying it cancels the work: once the
// destructor has returned, the work will not run. Destroy it on the loop thread.
class Scheduled {
public:
    Scheduled() = default;
    Scheduled(const Scheduled&) = delete;
    Scheduled& operator=(const Scheduled&) = delete;
    virtual ~Scheduled() = default;
};
using ScheduledPtr = std::unique_ptr<Scheduled>;

// Why a window's page is gone, as the runtime reports it to the application.
struct PageFailure {
    enum class Kind {
        // The engine's process that held the page ended unexpectedly (crash, out of memory).
        page_process_ended,
        // The main frame's document could not be loaded (refused, reset, timed out, ...). A load
        // that was merely replaced or stopped is no failure.
        load_failed,
    };
    Kind kind;
    // The address the window was showing or loading.
    std::string url;
    // The engine's own words, for the log.
    std::string reason;
};

struct WindowHooks {
    // Injected, in this order, into every main-frame document before its own scripts.
    std::vector<std::string> init_scripts;
    // A page message from the main-frame document at `origin_url`; returns the reply for the page.
    std::function<std::string(Window&, std::string_view origin_url, std::string_view message)> on_message;
    std::function<void(Window&, const WindowEvent&)> on_event;
    // Exactly one of these two runs, once, on the loop, after the window was created: `on_ready`
    // when its operations take effect at once and in order (its first document is in place), or
    // `on_failed` with the reason in the user's words when the engine could not make it.
    std::function<void(Window&)> on_ready;
    std::function<void(Window&, const std::string& reason)> on_failed;
    // The page is gone (see PageFailure). The runtime has shown no engine error page for it.
    std::function<void(Window&, const PageFailure&)> on_page_failure;
    // A document is about to be loaded at `url`: by a link, a script, a form, a redirect, a
    // reload, going back or forward, or navigate(). False: nothing is loaded and the window keeps
    // the document it holds. Asked on the loop, before anything of the load has started; never
    // for the framework's notices. WebView2 asks for the main frame only; WebKitGTK does not tell
    // frames apart at that point and asks for sub-frames too, so a policy must not refuse what a
    // page may put in a frame of its own (its own origin's documents, data: documents).
    std::function<bool(Window&, std::string_view url)> allow_navigation;
    // How the window's pages, and its pop-ups' pages, print; asked at each print (see
    // Builder::print_settings). Unset: with the system's dialog.
    std::function<PrintSettings()> print_settings;
};

class Runtime {
public:
    virtual ~Runtime() = default;

    // Whether this platform's engine can be had at all, asked by the build before the
    // application's early set-up (Builder::early_setup): a cheap look that starts neither the
    // toolkit nor the engine, so that a computer without the engine fails the build before the
    // application has started anything. The error is the user's explanation, as init() gives it.
    [[nodiscard]] virtual platform::Result<void, std::string> find_engine() { return {}; }

    // Prepares the toolkit and the engine; an error fails the application's build. Work that the
    // engine finishes later is reported through the windows' hooks. post(), start_timer() and
    // watch_io() may be used before it: their work runs once run() runs the loop.
    [[nodiscard]] virtual platform::Result<void, std::string> init(const Context& context) = 0;

    // Loads the default window icon from the application's compiled-in resources; an error
    // leaves windows without an icon of their own.
    [[nodiscard]] virtual platform::Result<void, std::string> load_window_icon(const std::string& resource) = 0;

    // Creates a window from its declaration, on `start_url`; called on the loop. The window exists
    // (hidden when declared invisible) from now on; its hooks say when it is ready. It stays owned
    // by the runtime and is valid until the runtime is destroyed.
    virtual Window& create_window(const WindowSpec& declaration, const std::string& start_url, const WindowHooks& hooks) = 0;

    // Runs the event loop until quit(). A quit() that came before run() makes run() return at
    // once, having run nothing.
    virtual void run() = 0;
    virtual void quit() = 0;

    // Queues `work` for the loop, after what is queued already. Callable from any thread; work
    // still queued when the loop ends is dropped.
    virtual void post(std::function<void()> work) = 0;

    // Calls `work` on the loop once, when `delay` has passed.
    [[nodiscard]] virtual ScheduledPtr start_timer(std::chrono::milliseconds delay, std::function<void()> work) = 0;

    // Calls `on_ready` on the loop once, when `wait` is ready (soon, when it is already). What made
    // it ready is the caller's to consume before it watches again. The object waited on must stay
    // open as long as the watch lives.
    [[nodiscard]] virtual ScheduledPtr watch_io(const platform::IoWait& wait, std::function<void()> on_ready) = 0;

    // Calls `on_ended` on the loop once, when the process of `child` has ended (soon, when it has
    // ended already). `child` must outlive the returned watch.
    [[nodiscard]] ScheduledPtr watch_exit(const platform::Child& child, std::function<void()> on_ended) {
        return watch_io(platform::IoWait{child.exit_waitable()}, std::move(on_ended));
    }

    // Sets what runs when the user's session ends or the process is asked to end from outside
    // (Linux: SIGTERM, SIGHUP, SIGINT; Windows: the end of the session). It runs on the loop; on
    // Windows the process may be ended as soon as it returns, so it must finish its work there.
    virtual void on_session_end(std::function<void()> handler) = 0;
    // Whether the process may be ended as soon as the session-end handler returns (Windows).
    [[nodiscard]] virtual bool session_end_is_final() const noexcept { return false; }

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
