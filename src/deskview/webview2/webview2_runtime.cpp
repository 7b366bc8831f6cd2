#include "deskview/webview2/webview2_runtime.hpp"

#include <objbase.h>

#include <fmt/format.h>

#include <utility>

#include "deskview/bridge_script.hpp"
#include "deskview/log.hpp"
#include "deskview/webview2/engine_location.hpp"
#include "deskview/webview2/engine_request.hpp"
#include "platform/paths.hpp"
#include "platform/win32/app_icon.hpp"

namespace deskview::webview2 {

WebView2Runtime::WebView2Runtime() {
    // Made with the runtime, so work can be posted and timed before init(); a failure here is
    // reported by init().
    if (auto loop = EventLoop::create()) {
        loop_ = std::move(loop).value();
    } else {
        loop_error_ = loop.error().message;
    }
    if (auto session = SessionWindow::create()) {
        session_ = std::move(session).value();
    } else {
        log::warn(log::kTarget, "无法监听会话结束: {}", session.error().message);
    }
}

WebView2Runtime::~WebView2Runtime() {
    // Web views first, then the environment they came from; the engine's library stays loaded.
    life_.reset();
    windows_.clear();
    waiting_.clear();
    environment_.reset();
    if (com_initialised_) ::CoUninitialize();
}

platform::Result<void, std::string> WebView2Runtime::init(const Context& context) {
    context_ = &context;
    if (!loop_) return fmt::format("无法创建事件循环窗口: {}", loop_error_);
    // The engine's objects live in this thread's single-threaded apartment and call back through
    // its message loop.
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    com_initialised_ = SUCCEEDED(com);
    if (FAILED(com) && com != RPC_E_CHANGED_MODE) return engine_unavailable(engine_failure("COM 初始化失败", com));

    auto location = locate_engine();
    if (!location) return engine_unavailable(location.error());
    auto engine = Engine::load(location.value());
    if (!engine) return engine_unavailable(engine.error());
    engine_.emplace(std::move(engine).value());

    // Never beside the executable: an install folder may be read-only, and the data is the user's.
    auto local = platform::app_local_dir(context.identity.identifier);
    if (!local) return engine_unavailable(fmt::format("无法确定 WebView2 数据文件夹: {}", local.error().message));
    user_data_folder_ = local.value() / L"EBWebView";
    // Asked for now, so the engine starts while the application goes on with its own start.
    request_environment();
    if (environment_error_) return engine_unavailable(*environment_error_);
    return {};
}

void WebView2Runtime::request_environment() {
    environment_.reset();
    environment_error_.reset();
    const unsigned request = ++environment_request_;
    auto started = engine_->create_environment(
        user_data_folder_, context_->language, [this, life = std::weak_ptr<char>(life_), request](auto outcome) {
            if (life.expired() || request != environment_request_) return;
            environment_arrived(std::move(outcome));
        });
    if (!started) environment_arrived(std::move(started).error());
}

void WebView2Runtime::environment_arrived(platform::Result<ComRef<ICoreWebView2Environment>, std::string> outcome) {
    if (outcome) {
        environment_ = std::move(outcome).value();
    } else {
        environment_error_ = std::move(outcome).error();
    }
    // Taken first: a window that waits again (its web view lost at once) waits for the next one.
    auto waiting = std::exchange(waiting_, {});
    for (auto& then : waiting) {
        if (environment_) {
            then(environment_.get());
        } else {
            then(engine_unavailable(*environment_error_));
        }
    }
}

void WebView2Runtime::with_environment(
    std::function<void(platform::Result<ICoreWebView2Environment*, std::string>)> then) {
    if (environment_) return then(environment_.get());
    if (environment_error_) return then(engine_unavailable(*environment_error_));
    waiting_.push_back(std::move(then));
}

void WebView2Runtime::environment_lost(ICoreWebView2Environment* environment) {
    // Every web view of the environment hears of its browser process; the first one asks anew.
    if (!engine_ || environment == nullptr || environment != environment_.get()) return;
    log::warn(log::kTarget, "WebView2 浏览器进程已退出，正在重新创建 WebView2 环境");
    request_environment();
}

platform::Result<void, std::string> WebView2Runtime::load_window_icon(const std::string& resource) {
    if (auto loaded = platform::load_app_icon(resource); !loaded) return loaded.error().message;
    big_icon_ = static_cast<HICON>(platform::app_icon());
    small_icon_ = static_cast<HICON>(platform::app_small_icon());
    return {};
}

Window& WebView2Runtime::create_window(const WindowSpec& declaration, const std::string& start_url,
                                       const WindowHooks& hooks) {
    windows_.push_back(std::make_unique<WebView2Window>(*this, declaration, context_->pages, hooks,
                                                         dialog_title(declaration, context_->identity)));
    WebView2Window& window = *windows_.back();
    window.open(declaration, start_url, big_icon_, small_icon_);
    return window;
}

void WebView2Runtime::run() { loop_->run(); }

void WebView2Runtime::quit() { loop_->quit(); }

void WebView2Runtime::post(std::function<void()> work) {
    if (loop_) loop_->post(std::move(work));
}

ScheduledPtr WebView2Runtime::start_timer(std::chrono::milliseconds delay, std::function<void()> work) {
    return loop_->start_timer(delay, std::move(work));
}

ScheduledPtr WebView2Runtime::watch_exit(const platform::Child& child, std::function<void()> on_ended) {
    return loop_->watch(reinterpret_cast<HANDLE>(child.exit_waitable()), std::move(on_ended));
}

void WebView2Runtime::on_session_end(std::function<void()> handler) {
    if (session_) session_->on_end(std::move(handler));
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
