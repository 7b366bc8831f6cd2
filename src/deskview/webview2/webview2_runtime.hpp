#pragma once
// The Windows runtime: Win32 top-level windows, each holding one WebView2 web view, on the
// engine found the way its own loader finds it (engine_location.hpp). Win32 code only.
//
// The engine answers everything through the UI thread's message loop, and nothing here waits for
// it: the environment, each window's web view, its document scripts and its first document are a
// chain of completions that ends in the window's on_ready (or on_failed). Until then the loop
// serves whatever else arrives: a close, a quit, a second start of the program.
//
// One loop, never nested: everything runs from EventLoop::run, one thing after another. A page's
// alert, confirm, prompt and leave-page question, and our own questions, are modeless dialogs
// whose answers come back as callbacks (question_dialog.hpp); while the page waits for one, the
// supervisor's work (the back-end's end, its restart, a notice, the end of the session) runs from
// the loop as always.
//
// The one exception is the system's save dialog that asks where a download goes
// (IFileSaveDialog::Show, downloads.cpp). It is modal: the system runs a loop of its own until the
// user has chosen, and inside it runs whatever the loop would have run meanwhile: posted work and
// timers, the back-end's exit and the supervisor's answer to it, the engine's events and
// completions, window messages (a close), a second start of the program, the end of the session
// with the close of every window, and quit. This is safe because
//   - the dialog is opened only from posted work, at the loop's top level: never inside an engine
//     event, a hook or a window message, so no half-done work of ours lies beneath it;
//   - what runs inside it is what the loop would run anyway, and none of it waits for the dialog;
//   - when the dialog returns, the code that opened it takes nothing for granted: it asks again
//     for its window (gone: the download is cancelled) and only answers the engine for that
//     download; the dialog itself goes when its window does.
// What the application's code must tolerate: its hooks (close, page failure, a notice's action)
// and its posted work and timers may run while a save dialog is open, closing windows and
// quitting included; and a download's one log record may come after everything else the close
// logged. Nothing else opens a modal dialog while the loop runs (a failed start's message box
// comes after it).
//
// The engine's browser process outlives our last web view for a moment, and holds the data folder
// meanwhile. So:
//   - A start in that moment (a quick relaunch, an update, a restart) is told the folder is in
//     use when it asks for a web view. That is retried a few times, a short pause apart, from a
//     new environment each time; when it lasts, the user is asked (重试 / 退出). 退出 ends the
//     program quietly, with exit code 0: nothing of the application has started yet.
//   - On close, once every window is gone, the loop goes on until the browser process has
//     exited (BrowserProcessExited), for a few seconds at most, so the next start finds the
//     folder free. An engine without that event ends at once, as it always did.
//   - When the browser process goes away while the program runs (a crash, an update), the engine
//     is looked for again before a new environment is made: the version loaded at the start may
//     be gone.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "deskview/runtime.hpp"
#include "deskview/webview2/com.hpp"
#include "deskview/webview2/engine.hpp"
#include "deskview/webview2/event_loop.hpp"
#include "deskview/webview2/session_window.hpp"
#include "deskview/webview2/webview2_window.hpp"

namespace deskview::webview2 {

class WebView2Runtime final : public Runtime, public EnvironmentSource {
public:
    WebView2Runtime();
    ~WebView2Runtime() override;
    WebView2Runtime(const WebView2Runtime&) = delete;
    WebView2Runtime& operator=(const WebView2Runtime&) = delete;

    // Finds and loads the engine and asks it for its environment, with the data folder under the
    // per-user local folder of the application. The environment arrives later; what the engine
    // refuses then reaches the windows' on_failed. COM already set up as a multi-threaded
    // apartment on this thread is an error: the engine works only in a single-threaded one.
    // Finds the installed runtime and loads its library; neither starts the engine.
    platform::Result<void, std::string> find_engine() override;
    platform::Result<void, std::string> init(const Context& context) override;
    platform::Result<void, std::string> load_window_icon(const std::string& resource) override;
    Window& create_window(const WindowSpec& declaration, const std::string& start_url, const WindowHooks& hooks) override;
    void run() override;
    // Ends the loop; when every window is gone, once the engine's browser process has exited
    // (or a few seconds have passed).
    void quit() override;
    void post(std::function<void()> work) override;
    ScheduledPtr start_timer(std::chrono::milliseconds delay, std::function<void()> work) override;
    ScheduledPtr watch_io(const platform::IoWait& wait, std::function<void()> on_ready) override;
    void on_session_end(std::function<void()> handler) override;
    [[nodiscard]] bool session_end_is_final() const noexcept override { return true; }
    std::string local_page_base() const override { return std::string(kLocalPageOrigin); }
    std::string bridge_transport() const override;

    // EnvironmentSource, for the windows.
    void make_web_view(HWND parent, WebViewDone done) override;
    void environment_lost(ICoreWebView2Environment* environment) override;
    [[nodiscard]] EventLoop& loop() override { return *loop_; }

private:
    struct WebViewRequest {
        HWND parent;
        WebViewDone done;
    };
    // The browser process behind the environment, as far as BrowserProcessExited tells.
    struct BrowserWatch {
        ComRef<ICoreWebView2Environment5> environment;
        EventRegistrationToken token{};
        bool used = false;    // a web view was made from it: its browser process runs
        bool exited = false;  // and has exited since
    };

    void request_environment();
    void environment_arrived(platform::Result<ComRef<ICoreWebView2Environment>, EngineFailure> outcome);
    void start_web_view(WebViewRequest request);
    void web_view_answered(const ComRef<ICoreWebView2Environment>& environment, WebViewRequest request,
                           platform::Result<ComRef<ICoreWebView2Controller>, EngineFailure> outcome);
    void fail_waiting(const std::string& reason);
    // The data folder is held by another browser process: try again after a pause, or ask.
    void folder_in_use(const std::string& reason);
    void ask_whether_to_retry(std::function<void(bool retry)> answer);
    void retry_answered(bool retry);
    [[nodiscard]] bool relocate_engine();
    void watch_browser();
    void unwatch_browser();
    void browser_exited(ICoreWebView2Environment* environment, ICoreWebView2BrowserProcessExitedEventArgs* args);
    [[nodiscard]] bool wait_for_browser();

    // First, so it goes last: the windows' and the engine's objects are released before it.
    std::shared_ptr<EventLoop> loop_;
    std::string loop_error_;
    std::unique_ptr<SessionWindow> session_;
    const Context* context_ = nullptr;
    bool com_initialised_ = false;
    std::optional<Engine> engine_;
    std::filesystem::path user_data_folder_;
    // The environment, or why there will be none; neither while one is on its way or awaited.
    ComRef<ICoreWebView2Environment> environment_;
    std::optional<std::string> environment_error_;
    unsigned environment_request_ = 0;  // which request an arriving environment answers
    ScheduledPtr environment_budget_;   // the engine's time to answer that request
    std::vector<WebViewRequest> waiting_;  // for an environment
    // "Folder in use" answers since a web view was last made, or the user last said 重试.
    unsigned busy_answers_ = 0;
    ScheduledPtr retry_;                // the pause before the next try
    BrowserWatch browser_;
    ScheduledPtr browser_wait_;         // the close waits for the browser process
    bool quitting_ = false;
    std::vector<std::unique_ptr<WebView2Window>> windows_;
    HICON big_icon_ = nullptr, small_icon_ = nullptr;
    // Completions of the engine that arrive after the runtime is gone find this expired.
    std::shared_ptr<char> life_ = std::make_shared<char>();
};

}  // namespace deskview::webview2
