#include "deskview/webview2/webview2_runtime.hpp"

#include <objbase.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "deskview/bridge_script.hpp"
#include "deskview/log.hpp"
#include "deskview/mutex.hpp"
#include "deskview/webview2/engine_location.hpp"
#include "deskview/webview2/engine_request.hpp"
#include "deskview/webview2/message_pump.hpp"
#include "platform/paths.hpp"
#include "platform/win32/app_icon.hpp"

namespace deskview::webview2 {
namespace {

// What the user reads when the engine cannot be had: the reason, and where the runtime comes from.
std::string runtime_unavailable(const std::string& reason) {
    return fmt::format(
        "{}。请安装 Microsoft Edge WebView2 运行时 (https://developer.microsoft.com/microsoft-edge/webview2/) "
        "后重新启动程序。",
        reason);
}

}  // namespace

WebView2Runtime::~WebView2Runtime() {
    // Web views first, then the environment they came from; the engine's library stays loaded.
    windows_.clear();
    prepared_.clear();
    environment_.reset();
    if (com_initialised_) ::CoUninitialize();
}

platform::Result<void, std::string> WebView2Runtime::init(const Context& context) {
    context_ = &context;
    // The engine's objects live in this thread's single-threaded apartment and call back through
    // its message loop.
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    com_initialised_ = SUCCEEDED(com);
    if (FAILED(com) && com != RPC_E_CHANGED_MODE) return runtime_unavailable(engine_failure("COM 初始化失败", com));

    auto location = locate_engine();
    if (!location) return runtime_unavailable(location.error());
    auto engine = Engine::load(location.value());
    if (!engine) return runtime_unavailable(engine.error());
    engine_.emplace(std::move(engine).value());

    // Never beside the executable: an install folder may be read-only, and the data is the user's.
    auto local = platform::app_local_dir(context.identity.identifier);
    if (!local) return runtime_unavailable(fmt::format("无法确定 WebView2 数据文件夹: {}", local.error().message));
    auto environment = engine_->create_environment(local.value() / L"EBWebView", kEngineBudget);
    if (!environment) return runtime_unavailable(environment.error());
    environment_ = std::move(environment).value();

    for (const WindowSpec& declaration : context.windows) {
        if (!declaration.create_at_start) continue;
        auto window = prepare(declaration);
        if (!window) return runtime_unavailable(window.error());
        prepared_.push_back(std::move(window).value());
    }
    return {};
}

platform::Result<std::unique_ptr<WebView2Window>, std::string> WebView2Runtime::prepare(const WindowSpec& declaration) {
    return WebView2Window::prepare(environment_.get(), declaration, context_->pages, [this] { window_closed(); },
                                   kEngineBudget);
}

platform::Result<void, std::string> WebView2Runtime::load_window_icon(const std::string& resource) {
    if (auto loaded = platform::load_app_icon(resource); !loaded) return loaded.error().message;
    big_icon_ = static_cast<HICON>(platform::app_icon());
    small_icon_ = static_cast<HICON>(platform::app_small_icon());
    return {};
}

Window& WebView2Runtime::create_window(const WindowSpec& declaration, const std::string& start_url,
                                       const WindowHooks& hooks) {
    std::unique_ptr<WebView2Window> window;
    for (auto it = prepared_.begin(); it != prepared_.end(); ++it) {
        if ((*it)->label() != declaration.label) continue;
        window = std::move(*it);
        prepared_.erase(it);
        break;
    }
    if (!window) {
        // Only windows declared for the start are made while the application is built; one made
        // later has no build left to fail.
        auto made = prepare(declaration);
        if (!made) {
            log::error(log::kTarget, "failed to create window {}: {}", declaration.label, made.error());
            fatal_internal_error("a window could not be created");
        }
        window = std::move(made).value();
    }
    window->attach(hooks, start_url, big_icon_, small_icon_, kEngineBudget);
    windows_.push_back(std::move(window));
    ++open_windows_;
    return *windows_.back();
}

void WebView2Runtime::window_closed() {
    if (--open_windows_ == 0) exit();
}

void WebView2Runtime::run(const std::function<void()>& on_ready) {
    const bool ended_already = exit_requested_;
    running_ = true;
    // Nothing has been dispatched by the loop yet: the set-up work runs before it serves anything.
    on_ready();
    if (open_windows_ == 0) exit();
    // Ends with the quit request exit() posts (a nested wait that meets it puts it back).
    MSG message;
    while (!ended_already && ::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    running_ = false;
}

void WebView2Runtime::exit() {
    if (exit_requested_) return;
    exit_requested_ = true;
    // Asked before run(), there is no loop to tell yet; run() then ends right after the set-up.
    if (running_) ::PostQuitMessage(0);
}

bool WebView2Runtime::serve_until(std::chrono::steady_clock::time_point deadline) {
    const auto ending = [this] { return exit_requested_ || open_windows_ == 0; };
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!ending()) (void)pump_until(ending, std::max(left, std::chrono::milliseconds(0)));
    return !ending();
}

std::string WebView2Runtime::bridge_transport() const {
    // The engine's channel carries text one way at a time: each message is posted with an id,
    // and the reply, posted back with the same id, settles the matching Promise.
    return fmt::format(R"JS((function () {{
  var webview = window.chrome && window.chrome.webview;
  if (!webview) return null;
  var prefix = '{}:', pending = new Map(), next = 0;
  webview.addEventListener('message', function (event) {{
    var data = event.data;
    if (typeof data !== 'string' || data.indexOf(prefix) !== 0) return;
    var rest = data.slice(prefix.length), colon = rest.indexOf(':');
    var id = Number(rest.slice(0, colon)), settle = pending.get(id);
    if (colon < 1 || !settle) return;
    pending.delete(id);
    settle(rest.slice(colon + 1));
  }});
  return function (text) {{
    return new Promise(function (resolve) {{
      var id = ++next;
      pending.set(id, resolve);
      webview.postMessage(prefix + id + ':' + text);
    }});
  }};
}})())JS",
                       kMessageChannel);
}


}  // namespace deskview::webview2

namespace deskview {

std::unique_ptr<Runtime> default_runtime() { return std::make_unique<webview2::WebView2Runtime>(); }

}  // namespace deskview
