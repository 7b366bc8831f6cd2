#include "deskview/webview2/webview2_runtime.hpp"

#include <objbase.h>

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "deskview/bridge_script.hpp"
#include "deskview/log.hpp"
#include "deskview/webview2/engine_location.hpp"
#include "deskview/webview2/engine_request.hpp"
#include "deskview/webview2/question_dialog.hpp"
#include "platform/paths.hpp"
#include "platform/win32/app_icon.hpp"
#include "platform/win32/text.hpp"

namespace deskview::webview2 {
namespace {

using namespace std::chrono_literals;

// How long the engine gets to answer a request for an environment or a web view.
constexpr auto kStepBudget = 30s;
// A data folder still held by an earlier start's browser process: tried again this often, this
// far apart, before the user is asked. A browser process whose last web view closed is usually
// gone within a second or two.
constexpr unsigned kBusyRetries = 5;
constexpr auto kBusyPause = 1s;
// How long a close waits for the browser process to give the data folder back.
constexpr auto kBrowserExitBudget = 5s;

constexpr const wchar_t* kBusyQuestion =
    L"上一次打开的窗口仍在关闭，暂时无法显示界面。\n请稍候片刻后点击“重试”，或点击“退出”。";

// The engine's answers for a data folder that another browser process still holds: in use, or
// held with other options (the language) by a browser process that has not ended yet.
bool is_folder_in_use(HRESULT code) {
    return code == HRESULT_FROM_WIN32(ERROR_BUSY) || code == HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
}

// Whether two interface pointers are one COM object (their IUnknowns are the same).
bool same_object(IUnknown* a, IUnknown* b) {
    const auto identity = [](IUnknown* object) {
        void* unknown = nullptr;
        if (object == nullptr || FAILED(object->QueryInterface(IID_IUnknown, &unknown))) return ComRef<IUnknown>();
        return ComRef<IUnknown>::adopt(static_cast<IUnknown*>(unknown));
    };
    const ComRef<IUnknown> first = identity(a);
    return first && first.get() == identity(b).get();
}

}  // namespace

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
    unwatch_browser();
    environment_.reset();
    if (com_initialised_) ::CoUninitialize();
}

platform::Result<void, std::string> WebView2Runtime::find_engine() {
    if (engine_) return {};
    auto location = locate_engine();
    if (!location) return engine_unavailable(location.error());
    auto engine = Engine::load(location.value());
    if (!engine) return engine_unavailable(engine.error());
    engine_.emplace(std::move(engine).value());
    return {};
}

platform::Result<void, std::string> WebView2Runtime::init(const Context& context) {
    context_ = &context;
    if (!loop_) return fmt::format("无法创建事件循环窗口: {}", loop_error_);
    // The engine's objects live in this thread's single-threaded apartment and call back through
    // its message loop. A thread already in the multi-threaded apartment cannot have them.
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (com == RPC_E_CHANGED_MODE)
        return engine_failure("界面线程的 COM 已按多线程单元 (MTA) 初始化，WebView2 只能在单线程单元 (STA) 中运行", com);
    com_initialised_ = SUCCEEDED(com);
    if (FAILED(com)) return engine_failed(engine_failure("COM 初始化失败", com));

    if (!engine_)
        if (auto found = find_engine(); !found) return found;

    // Never beside the executable: an install folder may be read-only, and the data is the user's.
    auto local = platform::app_local_dir(context.identity.identifier);
    if (!local) return engine_failed(fmt::format("无法确定 WebView2 数据文件夹: {}", local.error().message));
    user_data_folder_ = local.value() / L"EBWebView";
    // Asked for now, so the engine starts while the application goes on with its own start.
    request_environment();
    if (environment_error_) return *environment_error_;
    return {};
}

// ---- The environment and the web views made from it --------------------------------------------

void WebView2Runtime::request_environment() {
    unwatch_browser();
    environment_.reset();
    environment_error_.reset();
    retry_.reset();
    const unsigned request = ++environment_request_;
    environment_budget_ = loop_->start_timer(kStepBudget, [this, request] {
        if (request != environment_request_) return;
        ++environment_request_;  // an answer after this one is dropped
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(kStepBudget).count();
        environment_arrived(EngineFailure{E_FAIL, fmt::format("WebView2 运行时在 {} 秒内没有创建环境", seconds)});
    });
    auto started = engine_->create_environment(
        user_data_folder_, context_->language, [this, life = std::weak_ptr<char>(life_), request](auto outcome) {
            if (life.expired() || request != environment_request_) return;
            environment_arrived(std::move(outcome));
        });
    if (!started) environment_arrived(std::move(started).error());
}

void WebView2Runtime::environment_arrived(platform::Result<ComRef<ICoreWebView2Environment>, EngineFailure> outcome) {
    environment_budget_.reset();
    if (!outcome) {
        if (is_folder_in_use(outcome.error().code)) return folder_in_use(outcome.error().text);
        environment_error_ = engine_failed(outcome.error().text);
        return fail_waiting(*environment_error_);
    }
    environment_ = std::move(outcome).value();
    watch_browser();
    // Taken first: a window that waits again (its web view lost at once) waits for the next one.
    for (auto& request : std::exchange(waiting_, {})) start_web_view(std::move(request));
}

void WebView2Runtime::make_web_view(HWND parent, WebViewDone done) {
    if (environment_error_) return done(*environment_error_);
    if (!environment_) return waiting_.push_back({parent, std::move(done)});
    start_web_view({parent, std::move(done)});
}

void WebView2Runtime::start_web_view(WebViewRequest request) {
    // A window that went while it waited asks for nothing.
    if (!::IsWindow(request.parent)) return;
    const ComRef<ICoreWebView2Environment> environment = environment_;
    // The first of the engine's answer and the time limit settles the request.
    struct Pending {
        WebViewRequest request;
        bool settled = false;
        ScheduledPtr budget;
    };
    auto pending = std::make_shared<Pending>(Pending{std::move(request), false, nullptr});
    const std::weak_ptr<char> life = life_;
    pending->budget = loop_->start_timer(kStepBudget, [pending] {
        if (std::exchange(pending->settled, true)) return;
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(kStepBudget).count();
        pending->request.done(engine_failed(fmt::format("WebView2 运行时在 {} 秒内没有创建网页视图", seconds)));
    });
    const HWND parent = pending->request.parent;
    auto started = start_request<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, ICoreWebView2Controller>(
        [&](ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
            return environment->CreateCoreWebView2Controller(parent, handler);
        },
        "创建网页视图",
        [this, life, environment, pending](auto outcome) {
            // A web view that comes after its time is released here, which closes it.
            if (life.expired() || std::exchange(pending->settled, true)) return;
            pending->budget.reset();
            web_view_answered(environment, std::move(pending->request), std::move(outcome));
        });
    if (!started && !std::exchange(pending->settled, true)) {
        pending->budget.reset();
        pending->request.done(engine_failed(started.error().text));
    }
}

void WebView2Runtime::web_view_answered(const ComRef<ICoreWebView2Environment>& environment, WebViewRequest request,
                                        platform::Result<ComRef<ICoreWebView2Controller>, EngineFailure> outcome) {
    if (outcome) {
        busy_answers_ = 0;
        if (environment.get() == environment_.get()) {
            browser_.used = true;
            browser_.exited = false;
        }
        return request.done(MadeWebView{environment, std::move(outcome).value()});
    }
    if (!is_folder_in_use(outcome.error().code)) return request.done(engine_failed(outcome.error().text));
    // Asked again from the next environment. The first answer of an environment counts; the
    // others of the same environment (more windows) only wait with it.
    if (environment.get() == environment_.get()) {
        unwatch_browser();
        environment_.reset();
        waiting_.push_back(std::move(request));
        return folder_in_use(outcome.error().text);
    }
    if (environment_error_) return request.done(*environment_error_);
    if (environment_) return start_web_view(std::move(request));
    waiting_.push_back(std::move(request));
}

void WebView2Runtime::fail_waiting(const std::string& reason) {
    for (auto& request : std::exchange(waiting_, {})) request.done(reason);
}

void WebView2Runtime::folder_in_use(const std::string& reason) {
    if (++busy_answers_ <= kBusyRetries) {
        log::warn(log::kTarget, "WebView2 数据文件夹仍被上一次打开的窗口占用 ({})，稍后重试 ({}/{})", reason,
                  busy_answers_, kBusyRetries);
        retry_ = loop_->start_timer(kBusyPause, [this] { request_environment(); });
        return;
    }
    log::warn(log::kTarget, "WebView2 数据文件夹重试 {} 次后仍被占用 ({})，询问用户", kBusyRetries, reason);
    // From the loop, never from inside the engine's completion.
    loop_->post([this, life = std::weak_ptr<char>(life_)] {
        if (life.expired() || quitting_) return;
        ask_whether_to_retry([this, life](bool retry) {
            if (!life.expired()) retry_answered(retry);
        });
    });
}

// Asks whether to try again while the previous window is still closing: `answer(true)` for 重试.
// The one place the question is put, so that the way it is asked can change here alone.
void WebView2Runtime::ask_whether_to_retry(std::function<void(bool retry)> answer) {
    const std::wstring title = platform::win32::widen(dialog_title(WindowSpec{}, context_->identity));
    Question question;
    question.message = kBusyQuestion;
    question.ok = L"重试";
    question.cancel = L"退出";
    // No owner: the window is still hidden, and the question must be seen (it has a task bar
    // button of its own).
    ask_question(nullptr, title, question, [answer = std::move(answer)](const Answer& given) { answer(given.accepted); });
}

void WebView2Runtime::retry_answered(bool retry) {
    // Closed meanwhile: the close goes on as it would have.
    if (quitting_) return;
    if (retry) {
        log::info(log::kTarget, "用户选择重试，再次创建 WebView2 环境");
        busy_answers_ = 0;
        return request_environment();
    }
    // Nothing of the application has started yet: it ends quietly, having said why in the log.
    log::info(log::kTarget, "上一次打开的窗口仍在关闭，已按用户的选择退出，程序未启动");
    quitting_ = true;
    waiting_.clear();
    loop_->quit();
}

void WebView2Runtime::environment_lost(ICoreWebView2Environment* environment) {
    // Every web view of the environment hears of its browser process; the first one asks anew.
    if (!engine_ || environment == nullptr || environment != environment_.get()) return;
    log::warn(log::kTarget, "WebView2 浏览器进程已退出，正在重新创建 WebView2 环境");
    unwatch_browser();
    environment_.reset();
    if (!relocate_engine()) return fail_waiting(*environment_error_);
    request_environment();
}

bool WebView2Runtime::relocate_engine() {
    // After an update the version loaded at the start may be gone: the engine is looked for
    // again, and a different one loaded beside the first (which stays loaded).
    auto location = locate_engine();
    if (!location) {
        environment_error_ = engine_unavailable(location.error());
        return false;
    }
    if (location.value() == engine_->location()) return true;
    auto engine = Engine::load(location.value());
    if (!engine) {
        environment_error_ = engine_unavailable(engine.error());
        return false;
    }
    log::info(log::kTarget, "WebView2 运行时已改用 {}", platform::win32::narrow(location.value().library.native()));
    engine_.emplace(std::move(engine).value());
    return true;
}

// ---- The browser process's end ---------------------------------------------------------------

void WebView2Runtime::watch_browser() {
    // Older engines do not tell: the program then ends without waiting, as it always did.
    auto environment = query<ICoreWebView2Environment5>(environment_.get());
    if (!environment) return;
    auto handler = make_handler<ICoreWebView2BrowserProcessExitedEventHandler>(
        [this, life = std::weak_ptr<char>(life_)](ICoreWebView2Environment* sender,
                                                  ICoreWebView2BrowserProcessExitedEventArgs* args) -> HRESULT {
            if (!life.expired()) browser_exited(sender, args);
            return S_OK;
        });
    EventRegistrationToken token{};
    if (FAILED(environment->add_BrowserProcessExited(handler.get(), &token))) return;
    browser_ = BrowserWatch{std::move(environment), token};
}

void WebView2Runtime::unwatch_browser() {
    if (browser_.environment) (void)browser_.environment->remove_BrowserProcessExited(browser_.token);
    browser_ = {};
}

void WebView2Runtime::browser_exited(ICoreWebView2Environment* environment,
                                     ICoreWebView2BrowserProcessExitedEventArgs* args) {
    if (!browser_.environment || !same_object(environment, browser_.environment.get())) return;
    browser_.exited = true;
    // Our last web view is gone: the process let go because we closed, which the log says
    // whether or not the loop is already waiting for it (the application may still be ending
    // its own children meanwhile).
    const bool closed_by_us = std::none_of(windows_.begin(), windows_.end(),
                                           [](const auto& window) { return window->holds_web_view(); });
    if (!browser_wait_ && (!browser_.used || !closed_by_us)) return;
    UINT32 id = 0;
    if (args != nullptr) (void)args->get_BrowserProcessId(&id);
    log::info(log::kTarget, "WebView2 浏览器进程 (PID: {}) 已退出，数据文件夹已释放", id);
    if (!browser_wait_) return;
    browser_wait_.reset();
    loop_->quit();
}

bool WebView2Runtime::wait_for_browser() {
    if (!browser_.environment || !browser_.used || browser_.exited) return false;
    // The browser process ends only once every web view of ours is closed.
    for (const auto& window : windows_)
        if (window->holds_web_view()) return false;
    browser_wait_ = loop_->start_timer(kBrowserExitBudget, [this] {
        browser_wait_.reset();
        log::warn(log::kTarget, "WebView2 浏览器进程在 {} 秒内没有退出，不再等待",
                  std::chrono::duration_cast<std::chrono::seconds>(kBrowserExitBudget).count());
        loop_->quit();
    });
    return true;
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

void WebView2Runtime::quit() {
    if (!loop_) return;
    quitting_ = true;
    // A close while the loop waits for the browser process: that wait ends the loop.
    if (browser_wait_) return;
    if (!wait_for_browser()) loop_->quit();
}

void WebView2Runtime::post(std::function<void()> work) {
    if (loop_) loop_->post(std::move(work));
}

ScheduledPtr WebView2Runtime::start_timer(std::chrono::milliseconds delay, std::function<void()> work) {
    return loop_->start_timer(delay, std::move(work));
}

ScheduledPtr WebView2Runtime::watch_io(const platform::IoWait& wait, std::function<void()> on_ready) {
    return loop_->watch(reinterpret_cast<HANDLE>(wait.object), std::move(on_ready));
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
