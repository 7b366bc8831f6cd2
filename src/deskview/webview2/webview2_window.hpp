#pragma once
// One top-level window with its WebView2 web view. Lives on the UI thread. Win32 code only.
//
// The web view is made by a chain of the engine's completions: the environment, the controller,
// the document scripts, the first document. The window reports the end of the chain once, through
// on_ready or on_failed. When the engine's browser process goes away later, the same chain makes
// the web view again on the address it held.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "deskview/runtime.hpp"
#include "deskview/unresponsive_page.hpp"
#include "deskview/webview2/com.hpp"
#include "deskview/webview2/event_loop.hpp"
#include "deskview/webview2/host_window.hpp"
#include "deskview/webview2/page_printing.hpp"
#include "deskview/webview2/page_ui.hpp"
#include "deskview/webview2/popup_window.hpp"
#include "deskview/webview2/question_dialog.hpp"
#include "deskview/webview2/webview2_interfaces.hpp"

namespace deskview::webview2 {

// Where the runtime serves the page table. The engine takes no scheme of its own without newer
// interfaces, so the pages live at a host name that never leaves the machine: every request to it
// is answered by us.
inline constexpr std::string_view kLocalPageOrigin = "https://deskview.localhost/";

// A web view the engine made, and the environment it came from.
struct MadeWebView {
    ComRef<ICoreWebView2Environment> environment;
    ComRef<ICoreWebView2Controller> controller;
};

// What a window needs of its runtime.
class EnvironmentSource {
public:
    // Makes a web view in `parent` and calls `done` with it, or with the reason there is none in
    // the user's words (at once, when that is known already). The runtime keeps the time limits
    // of the making, and waits out an engine that is merely busy (a browser process of an earlier
    // start still holding the data folder), asking the user when that lasts.
    using WebViewDone = std::function<void(platform::Result<MadeWebView, std::string>)>;
    virtual void make_web_view(HWND parent, WebViewDone done) = 0;
    // The browser process behind `environment` is gone: the next make_web_view() waits for a new
    // environment.
    virtual void environment_lost(ICoreWebView2Environment* environment) = 0;
    [[nodiscard]] virtual EventLoop& loop() = 0;

protected:
    ~EnvironmentSource() = default;
};

class WebView2Window final : public Window {
public:
    // `dialog_title` titles the dialogs the page asks for.
    WebView2Window(EnvironmentSource& runtime, const WindowSpec& declaration, const PageTable& pages,
                   const WindowHooks& hooks, std::string dialog_title);
    // Destroys the window without telling the application: it is going away itself.
    ~WebView2Window() override;
    // Whether it has a web view of the engine's open (none once it is closed, or lost).
    [[nodiscard]] bool holds_web_view() const noexcept { return static_cast<bool>(controller_); }
    WebView2Window(const WebView2Window&) = delete;
    WebView2Window& operator=(const WebView2Window&) = delete;

    // Makes the window (hidden) and starts making its web view on `start_url`.
    void open(const WindowSpec& declaration, const std::string& start_url, HICON big_icon, HICON small_icon);

    const std::string& label() const noexcept override { return label_; }
    std::string url() const override;
    platform::Result<void> eval(std::string_view script) override;
    platform::Result<void> show() override;
    platform::Result<void> set_focus() override;
    platform::Result<void> come_forward() override;
    platform::Result<void> navigate(std::string_view url) override;
    platform::Result<void> reload() override;
    platform::Result<void> show_notice(const Notice& notice, std::function<void(std::string_view action)> on_action) override;
    void close() override;
    std::optional<WindowPlacement> placement() const override;
    void restore_placement(const WindowPlacement& saved) override;

private:
    // What the end of a chain loads: an address, or the notice's document.
    struct Document {
        std::string url;
        std::optional<std::string> html;
    };
    enum class Stage { idle, web_view, scripts, document, ready, failed, closed };

    [[nodiscard]] HostWindow::Events host_events();
    void emit(const WindowEvent& event);
    void destroyed();

    // The chain. Each step checks that its build is still the current one.
    void build(Document document);
    void web_view_arrived(unsigned build, platform::Result<MadeWebView, std::string> made);
    void configure();
    void listen();
    void add_scripts(unsigned build);
    void load(unsigned build);
    void built(bool loaded, const std::string& reason);
    void arm_budget(unsigned build);
    void fail(const std::string& reason);
    [[nodiscard]] bool current(unsigned build) const { return build == build_ && stage_ != Stage::closed; }

    HRESULT on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args);
    HRESULT on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args);
    [[nodiscard]] static std::optional<int> http_status(ICoreWebView2NavigationCompletedEventArgs* args);
    // Tells the application, from the loop, that the page is gone or could not be loaded.
    void page_failed(PageFailure failure);
    HRESULT on_process_failed(ICoreWebView2ProcessFailedEventArgs* args);
    void process_failed(ProcessFailedKind kind, const std::string& detail);
    void ask_about_unresponsive_page();
    // Asks the user with the window's dialog over its page, without waiting; `answered` runs with
    // the user's answer, and not at all when the window goes first.
    void ask(const Question& question, std::function<void(const Answer&)> answered);
    HRESULT on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args);
    HRESULT on_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args);
    // The window a page's dialog is modal to; null once it is gone.
    [[nodiscard]] HWND owner_window(const std::weak_ptr<char>& life) const;
    [[nodiscard]] PageUiOptions page_options() const;
    // The pop-ups its page opens, made on the first.
    [[nodiscard]] Popups& popups();
    void browser_process_gone();
    void release_web_view();
    [[nodiscard]] platform::Result<void> usable() const;

    EnvironmentSource& runtime_;
    std::string label_;
    WindowSpec declaration_;
    const PageTable& pages_;
    WindowHooks hooks_;
    std::wstring dialog_title_;
    std::unique_ptr<HostWindow> host_;
    HICON big_icon_ = nullptr;  // shared icons, which outlive the window
    HICON small_icon_ = nullptr;
    // Declared after the host: destroyed before it, and so before its window, which owns theirs.
    std::unique_ptr<Popups> popups_;
    ComRef<ICoreWebView2Environment> environment_;
    ComRef<ICoreWebView2Controller> controller_;
    ComRef<ICoreWebView2> web_view_;
    std::unique_ptr<PagePrinter> printer_;  // its page's print(), with the web view
    Stage stage_ = Stage::idle;
    unsigned build_ = 0;
    bool reported_ = false;          // on_ready or on_failed has run
    bool visible_ = false;           // show() was asked for
    bool closing_ = false;           // close_requested has been heard
    ScheduledPtr budget_;            // the current step's time limit
    Document target_;                // what the current build loads
    std::size_t scripts_left_ = 0;
    // The main frame's navigations: the latest one started, and where it went.
    std::optional<UINT64> navigation_;
    std::string navigation_url_;
    std::string committed_url_;      // the address of the last document that loaded
    // The notice: its handler while it is (about to be) the document, its HTML for a rebuild.
    struct NoticeState {
        std::function<void(std::string_view)> on_action;
        std::string html;
        std::uint64_t id = 0;         // its serial, named by its buttons' addresses
        bool starting = true;        // its NavigateToString has not started yet
        bool shown = false;          // it is the document now
    };
    std::optional<NoticeState> notice_;
    UnresponsivePage unresponsive_;  // when to ask about a page that does not respond
    std::uint64_t next_notice_ = 0;
    // Handlers and posted work that outlive the window find this expired.
    std::shared_ptr<char> life_ = std::make_shared<char>();
    [[nodiscard]] std::weak_ptr<char> weak_life() const { return life_; }
};

}  // namespace deskview::webview2
