#pragma once
// One top-level window with its WebView2 web view. Lives on the UI thread. Win32 code only.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "deskview/runtime.hpp"
#include "deskview/webview2/com.hpp"
#include "deskview/webview2/host_window.hpp"
#include "deskview/webview2/webview2_interfaces.hpp"

namespace deskview::webview2 {

// Where the runtime serves the page table. The engine takes no scheme of its own without newer
// interfaces, so the pages live at a host name that never leaves the machine: every request to it
// is answered by us.
inline constexpr std::string_view kLocalPageOrigin = "https://deskview.localhost/";

class WebView2Window final : public Window {
public:
    // Made in two steps. prepare() makes the window (hidden) and its web view; the engine answers
    // through the message loop, which this pumps for at most `budget`. Errors are in the user's
    // words. `on_closed` runs once the window has been destroyed and its event delivered.
    [[nodiscard]] static platform::Result<std::unique_ptr<WebView2Window>, std::string> prepare(
        ICoreWebView2Environment* environment, const WindowSpec& declaration, const PageTable& pages,
        std::function<void()> on_closed, std::chrono::milliseconds budget);

    // Then attach() gives it the application: its scripts (all added before the first document),
    // its page messages and events, its icons, and its first document, which it waits for (at most
    // `budget`), so the window holds `start_url` when the application first sees it.
    void attach(const WindowHooks& hooks, const std::string& start_url, HICON big_icon, HICON small_icon,
                std::chrono::milliseconds budget);

    // Destroys the window without telling the application: it is going away itself.
    ~WebView2Window() override;
    WebView2Window(const WebView2Window&) = delete;
    WebView2Window& operator=(const WebView2Window&) = delete;

    const std::string& label() const noexcept override { return label_; }
    std::string url() const override;
    platform::Result<void> eval(std::string_view script) override;
    platform::Result<void> show() override;
    platform::Result<void> set_focus() override;
    platform::Result<void> come_forward() override;

private:
    WebView2Window(const WindowSpec& declaration, const PageTable& pages, std::function<void()> on_closed);

    [[nodiscard]] HostWindow::Events host_events();
    void emit(const WindowEvent& event);
    void destroyed();
    void configure(const WindowSpec& declaration);
    HRESULT on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args);
    HRESULT on_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args);
    [[nodiscard]] platform::Result<void> alive() const;

    std::string label_;
    const PageTable& pages_;
    std::function<void()> on_closed_;
    WindowHooks hooks_;
    std::unique_ptr<HostWindow> host_;
    ComRef<ICoreWebView2Environment> environment_;
    ComRef<ICoreWebView2Controller> controller_;
    ComRef<ICoreWebView2> web_view_;
    bool destroyed_ = false;
};

}  // namespace deskview::webview2
