#pragma once
// The Windows runtime: Win32 top-level windows, each holding one WebView2 web view, on the
// engine installed on the system (or in the fixed-version folder the loader's setting names).
// Win32 code only.
//
// The engine answers everything through the UI thread's message loop. So that the application
// never sees a window whose web view is still on its way, the engine, the declared windows and
// their web views are all made while the application is built (a failure there fails the build),
// pumping the loop until each is ready; by the time the set-up hook runs, a window's operations
// take effect at once, in the order they are made.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "deskview/runtime.hpp"
#include "deskview/webview2/com.hpp"
#include "deskview/webview2/engine.hpp"
#include "deskview/webview2/webview2_window.hpp"

namespace deskview::webview2 {

class WebView2Runtime final : public Runtime {
public:
    WebView2Runtime() = default;
    ~WebView2Runtime() override;
    WebView2Runtime(const WebView2Runtime&) = delete;
    WebView2Runtime& operator=(const WebView2Runtime&) = delete;

    // Finds and loads the engine, makes its environment with the data folder under the per-user
    // local folder of the application, and makes every window declared for the start.
    platform::Result<void, std::string> init(const Context& context) override;
    platform::Result<void, std::string> load_window_icon(const std::string& resource) override;
    Window& create_window(const WindowSpec& declaration, const std::string& start_url, const WindowHooks& hooks) override;
    void run(const std::function<void()>& on_ready) override;
    void exit() override;
    bool serve_until(std::chrono::steady_clock::time_point deadline) override;
    std::string local_page_base() const override { return std::string(kLocalPageOrigin); }
    std::string bridge_transport() const override;

private:
    [[nodiscard]] platform::Result<std::unique_ptr<WebView2Window>, std::string> prepare(const WindowSpec& declaration);
    void window_closed();

    const Context* context_ = nullptr;
    bool com_initialised_ = false;
    std::optional<Engine> engine_;
    ComRef<ICoreWebView2Environment> environment_;
    std::vector<std::unique_ptr<WebView2Window>> prepared_;
    std::vector<std::unique_ptr<WebView2Window>> windows_;
    HICON big_icon_ = nullptr, small_icon_ = nullptr;
    int open_windows_ = 0;
    bool running_ = false;
    bool exit_requested_ = false;
};

// How long the engine may take to answer one request while the program starts: a first start
// after an update or on a slow disk takes seconds, a missing answer never ends.
inline constexpr std::chrono::seconds kEngineBudget{30};

}  // namespace deskview::webview2
