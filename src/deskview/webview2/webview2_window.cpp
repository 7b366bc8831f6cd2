#include "deskview/webview2/webview2_window.hpp"

#include <shlwapi.h>

#include <charconv>
#include <memory>

#include <fmt/format.h>

#include "deskview/bridge_script.hpp"
#include "deskview/local_pages.hpp"
#include "deskview/log.hpp"
#include "deskview/webview2/com_handler.hpp"
#include "deskview/webview2/engine_request.hpp"
#include "deskview/webview2/message_pump.hpp"
#include "platform/win32/text.hpp"

namespace deskview::webview2 {
namespace {

using platform::win32::widen;

// A window operation's outcome from the engine call that carried it out.
platform::Result<void> checked(HRESULT result, std::string_view what) {
    if (SUCCEEDED(result)) return {};
    return platform::Error{static_cast<int>(result), engine_failure(what, result)};
}

platform::Result<void> window_gone() { return platform::Error{0, "the window has been destroyed"}; }

void warn_if_failed(HRESULT result, std::string_view what) {
    if (FAILED(result)) log::warn(log::kTarget, "{}", engine_failure(what, result));
}

// The engine runs document scripts in every frame; the page interface belongs to the top-level
// document alone, the only one whose messages reach us.
std::wstring top_frame_only(const std::string& script) {
    return widen("if (window === window.top) {\n" + script + "\n}");
}

}  // namespace

WebView2Window::WebView2Window(const WindowSpec& declaration, const PageTable& pages, std::function<void()> on_closed)
    : label_(declaration.label), pages_(pages), on_closed_(std::move(on_closed)) {}

platform::Result<std::unique_ptr<WebView2Window>, std::string> WebView2Window::prepare(
    ICoreWebView2Environment* environment, const WindowSpec& declaration, const PageTable& pages,
    std::function<void()> on_closed, std::chrono::milliseconds budget) {
    std::unique_ptr<WebView2Window> window(new WebView2Window(declaration, pages, std::move(on_closed)));
    auto host = HostWindow::create(declaration, window->host_events());
    if (!host) return fmt::format("无法创建窗口: {}", host.error().message);
    window->host_ = std::move(host).value();
    window->environment_ = ComRef<ICoreWebView2Environment>::share(environment);
    HWND parent = window->host_->hwnd();
    auto controller = await_created<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, ICoreWebView2Controller>(
        [&](ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
            return environment->CreateCoreWebView2Controller(parent, handler);
        },
        "创建网页视图", budget);
    if (!controller) return std::move(controller).error();
    window->controller_ = std::move(controller).value();
    if (const HRESULT got = window->controller_->get_CoreWebView2(window->web_view_.put()); FAILED(got) || !window->web_view_)
        return engine_failure("WebView2 运行时创建网页视图失败", FAILED(got) ? got : E_POINTER);
    window->configure(declaration);
    return window;
}

void WebView2Window::configure(const WindowSpec& declaration) {
    ComRef<ICoreWebView2Settings> settings;
    if (SUCCEEDED(web_view_->get_Settings(settings.put())) && settings) {
        warn_if_failed(settings->put_IsScriptEnabled(declaration.scripts_enabled), "put_IsScriptEnabled");
        warn_if_failed(settings->put_IsWebMessageEnabled(TRUE), "put_IsWebMessageEnabled");
        warn_if_failed(settings->put_AreDevToolsEnabled(devtools_enabled(declaration)),
                       "put_AreDevToolsEnabled");
        // Pages reach native code through the command gate and nothing else.
        warn_if_failed(settings->put_AreHostObjectsAllowed(FALSE), "put_AreHostObjectsAllowed");
        warn_if_failed(settings->put_IsZoomControlEnabled(declaration.zoom_hotkeys), "put_IsZoomControlEnabled");
    }
    warn_if_failed(controller_->put_Bounds(host_->client_rect()), "put_Bounds");
}

void WebView2Window::attach(const WindowHooks& hooks, const std::string& start_url, HICON big_icon,
                            HICON small_icon, std::chrono::milliseconds budget) {
    hooks_ = hooks;
    host_->set_icons(big_icon, small_icon);
    EventRegistrationToken token{};

    auto on_message = make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
        [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) { return on_web_message(args); });
    warn_if_failed(web_view_->add_WebMessageReceived(on_message.get(), &token), "add_WebMessageReceived");

    // The application has exactly the windows it declares: a link or window.open() must not
    // escape into a web view the gate knows nothing of.
    auto on_new_window = make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
        [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            return args != nullptr ? args->put_Handled(TRUE) : E_POINTER;
        });
    warn_if_failed(web_view_->add_NewWindowRequested(on_new_window.get(), &token), "add_NewWindowRequested");

    // Everything under our origin is answered here, whether the table has the page or not: no
    // request to it ever reaches the network.
    const std::wstring pages_filter = widen(std::string(kLocalPageOrigin) + "*");
    warn_if_failed(web_view_->AddWebResourceRequestedFilter(pages_filter.c_str(), web_resource_context_all),
                   "AddWebResourceRequestedFilter");
    auto on_request = make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
        [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            return on_resource_requested(args);
        });
    warn_if_failed(web_view_->add_WebResourceRequested(on_request.get(), &token), "add_WebResourceRequested");

    // Every script must be in place before the first document is made.
    auto scripts_left = std::make_shared<std::size_t>(0);
    for (const std::string& script : hooks_.init_scripts) {
        auto added = make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
            [scripts_left](HRESULT result, LPCWSTR) -> HRESULT {
                warn_if_failed(result, "AddScriptToExecuteOnDocumentCreated");
                --*scripts_left;
                return S_OK;
            });
        const HRESULT queued = web_view_->AddScriptToExecuteOnDocumentCreated(top_frame_only(script).c_str(), added.get());
        if (SUCCEEDED(queued))
            ++*scripts_left;
        else
            warn_if_failed(queued, "AddScriptToExecuteOnDocumentCreated");
    }
    if (!pump_until([&] { return *scripts_left == 0; }, budget))
        log::warn(log::kTarget, "the web view did not confirm its document scripts in time");

    // The first document is in place before anyone acts on the window: a script run in it then
    // acts on that document, not on one still being replaced.
    auto navigated = std::make_shared<bool>(false);
    auto on_completed = make_handler<ICoreWebView2NavigationCompletedEventHandler>(
        [navigated](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) -> HRESULT {
            *navigated = true;
            return S_OK;
        });
    EventRegistrationToken completed{};
    const bool watching = SUCCEEDED(web_view_->add_NavigationCompleted(on_completed.get(), &completed));
    const HRESULT started = web_view_->Navigate(widen(start_url).c_str());
    warn_if_failed(started, "Navigate");
    if (watching) {
        if (SUCCEEDED(started) && !pump_until([&] { return *navigated; }, budget))
            log::warn(log::kTarget, "the web view did not finish loading {} in time", start_url);
        warn_if_failed(web_view_->remove_NavigationCompleted(completed), "remove_NavigationCompleted");
    }
}

WebView2Window::~WebView2Window() {
    if (destroyed_) return;
    destroyed_ = true;  // the application hears nothing of this
    if (controller_) controller_->Close();
    host_.reset();
}

HostWindow::Events WebView2Window::host_events() {
    HostWindow::Events events;
    events.close_requested = [this] { emit({WindowEvent::Kind::close_requested}); };
    events.resized = [this](RECT client) {
        if (controller_) warn_if_failed(controller_->put_Bounds(client), "put_Bounds");
        WindowEvent event{WindowEvent::Kind::resized};
        event.width = static_cast<std::uint32_t>(client.right - client.left);
        event.height = static_cast<std::uint32_t>(client.bottom - client.top);
        emit(event);
    };
    events.moved = [this](int x, int y) {
        // The engine draws its own pop-ups (menus, pickers) at screen positions it must relearn.
        if (controller_) controller_->NotifyParentWindowPositionChanged();
        WindowEvent event{WindowEvent::Kind::moved};
        event.x = x;
        event.y = y;
        emit(event);
    };
    events.focus_changed = [this](bool focused) {
        // The window itself has nothing to type into: its focus belongs to the page.
        if (focused && controller_) controller_->MoveFocus(move_focus_programmatic);
        WindowEvent event{WindowEvent::Kind::focus_changed};
        event.focused = focused;
        emit(event);
    };
    events.scale_changed = [this](double scale) {
        WindowEvent event{WindowEvent::Kind::scale_factor_changed};
        event.scale_factor = scale;
        emit(event);
    };
    events.destroyed = [this] { destroyed(); };
    return events;
}

void WebView2Window::emit(const WindowEvent& event) {
    if (!destroyed_ && hooks_.on_event) hooks_.on_event(*this, event);
}

void WebView2Window::destroyed() {
    if (destroyed_) return;
    if (controller_) controller_->Close();
    if (hooks_.on_event) hooks_.on_event(*this, {WindowEvent::Kind::destroyed});
    destroyed_ = true;
    if (on_closed_) on_closed_();
}

HRESULT WebView2Window::on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
    if (args == nullptr || destroyed_) return S_OK;
    LPWSTR raw = nullptr;
    // Only text is ours; whatever else a page posts is not a message to the framework.
    if (FAILED(args->TryGetWebMessageAsString(&raw))) return S_OK;
    const std::string envelope = take_string(raw);
    // "<channel>:<id>:<message>", the id echoed in the reply so the page can match it.
    const std::string prefix = std::string(kMessageChannel) + ":";
    if (!envelope.starts_with(prefix)) return S_OK;
    const std::size_t colon = envelope.find(':', prefix.size());
    if (colon == std::string::npos) return S_OK;
    std::uint64_t id = 0;
    const char* first = envelope.data() + prefix.size();
    const char* last = envelope.data() + colon;
    if (first == last || std::from_chars(first, last, id).ptr != last) return S_OK;

    LPWSTR source = nullptr;
    const std::string sender = SUCCEEDED(args->get_Source(&source)) ? take_string(source) : std::string();
    const std::string_view message = std::string_view(envelope).substr(colon + 1);
    const std::string reply = hooks_.on_message ? hooks_.on_message(*this, sender, message)
                                                : R"({"ok":false,"error":"invalid page message"})";
    // A command may have closed the window meanwhile; its page is gone and needs no answer.
    if (!destroyed_ && web_view_)
        warn_if_failed(web_view_->PostWebMessageAsString(widen(prefix + std::to_string(id) + ":" + reply).c_str()),
                       "PostWebMessageAsString");
    return S_OK;
}

HRESULT WebView2Window::on_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args) {
    if (args == nullptr) return E_POINTER;
    ComRef<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.put())) || !request) return E_FAIL;
    LPWSTR raw_uri = nullptr;
    const std::string uri = SUCCEEDED(request->get_Uri(&raw_uri)) ? take_string(raw_uri) : std::string();
    const PageFile* page = find_local_page(uri, kLocalPageOrigin, pages_);
    const auto* bytes = page != nullptr ? reinterpret_cast<const BYTE*>(page->content.data()) : nullptr;
    const auto size = page != nullptr ? static_cast<UINT>(page->content.size()) : 0U;
    const auto content = ComRef<IStream>::adopt(::SHCreateMemStream(bytes, size));
    const std::wstring headers = widen("Content-Type: " + (page != nullptr ? page->mime_type : "text/plain; charset=utf-8"));
    ComRef<ICoreWebView2WebResourceResponse> response;
    const HRESULT made = environment_->CreateWebResourceResponse(content.get(), page != nullptr ? 200 : 404,
                                                                 page != nullptr ? L"OK" : L"Not Found",
                                                                 headers.c_str(), response.put());
    if (FAILED(made)) return made;
    return args->put_Response(response.get());
}

platform::Result<void> WebView2Window::alive() const { return destroyed_ ? window_gone() : platform::Result<void>(); }

std::string WebView2Window::url() const {
    if (destroyed_) return {};
    LPWSTR source = nullptr;
    return SUCCEEDED(web_view_->get_Source(&source)) ? take_string(source) : std::string();
}

platform::Result<void> WebView2Window::eval(std::string_view script) {
    if (auto ok = alive(); !ok) return ok;
    auto ignored = make_handler<ICoreWebView2ExecuteScriptCompletedHandler>(
        [](HRESULT, LPCWSTR) -> HRESULT { return S_OK; });
    return checked(web_view_->ExecuteScript(widen(script).c_str(), ignored.get()), "ExecuteScript");
}

platform::Result<void> WebView2Window::show() {
    if (auto ok = alive(); !ok) return ok;
    host_->show();
    return checked(controller_->put_IsVisible(TRUE), "put_IsVisible");
}

platform::Result<void> WebView2Window::set_focus() {
    if (auto ok = alive(); !ok) return ok;
    host_->focus();
    return checked(controller_->MoveFocus(move_focus_programmatic), "MoveFocus");
}

platform::Result<void> WebView2Window::come_forward() {
    if (auto ok = alive(); !ok) return ok;
    // Still hidden: the application shows it once it has something to show.
    if (!host_->visible()) return {};
    host_->restore();
    return set_focus();
}

}  // namespace deskview::webview2
