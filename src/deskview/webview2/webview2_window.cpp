#include "deskview/webview2/webview2_window.hpp"

#include <shlwapi.h>

#include <charconv>
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "deskview/bridge_script.hpp"
#include "deskview/local_pages.hpp"
#include "deskview/log.hpp"
#include "deskview/notice.hpp"
#include "deskview/url_origin.hpp"
#include "deskview/webview2/com_handler.hpp"
#include "deskview/webview2/engine_request.hpp"
#include "deskview/webview2/navigation_outcome.hpp"
#include "deskview/webview2/page_ui.hpp"
#include "platform/win32/text.hpp"

namespace deskview::webview2 {
namespace {

using platform::win32::widen;
using namespace std::chrono_literals;

// How long the engine may take for one step of making a web view: a first start after an update
// or on a slow disk takes seconds, a missing answer never ends.
constexpr auto kStepBudget = 30s;

// A window operation's outcome from the engine call that carried it out.
platform::Result<void> checked(HRESULT result, std::string_view what) {
    if (SUCCEEDED(result)) return {};
    return platform::Error{static_cast<int>(result), engine_failure(what, result)};
}

// The engine runs document scripts in every frame; the page interface belongs to the top-level
// document alone, the only one whose messages reach us.
std::wstring top_frame_only(const std::string& script) {
    return widen("if (window === window.top) {\n" + script + "\n}");
}

// The engine's processes that come and go without the page, as the log names them.
const char* process_name(ProcessFailedKind kind) {
    switch (kind) {
        case process_failed_frame_render_exited: return "框架的页面进程";
        case process_failed_utility_exited: return "实用工具进程";
        case process_failed_sandbox_helper_exited: return "沙盒辅助进程";
        case process_failed_gpu_exited: return "GPU 进程";
        case process_failed_ppapi_plugin_exited: return "插件进程";
        case process_failed_ppapi_broker_exited: return "插件代理进程";
        default: return "未知进程";
    }
}

// How a process ended, for the log, as far as the runtime tells.
std::string process_failure_detail(ICoreWebView2ProcessFailedEventArgs* args) {
    const auto detail = query<ICoreWebView2ProcessFailedEventArgs2>(args);
    if (!detail) return "WebView2 没有提供详情";
    ProcessFailedReason reason = process_failed_reason_unexpected;
    int exit_code = 0;
    LPWSTR raw = nullptr;
    warn_if_failed(detail->get_Reason(&reason), "ProcessFailedEventArgs2.get_Reason");
    warn_if_failed(detail->get_ExitCode(&exit_code), "ProcessFailedEventArgs2.get_ExitCode");
    const std::string description = SUCCEEDED(detail->get_ProcessDescription(&raw)) ? take_string(raw) : std::string();
    return fmt::format("原因 {}, 退出码 {}{}{}", static_cast<int>(reason), exit_code, description.empty() ? "" : ", ",
                       description);
}

// An address under the origin the framework serves its pages at.
bool local_page_address(std::string_view url) { return origin_of(url) == origin_of(kLocalPageOrigin); }

std::string take_uri(ICoreWebView2NavigationStartingEventArgs* args) {
    LPWSTR raw = nullptr;
    return SUCCEEDED(args->get_Uri(&raw)) ? take_string(raw) : std::string();
}

}  // namespace

WebView2Window::WebView2Window(EnvironmentSource& runtime, const WindowSpec& declaration, const PageTable& pages,
                               const WindowHooks& hooks, std::string dialog_title)
    : runtime_(runtime),
      label_(declaration.label),
      declaration_(declaration),
      pages_(pages),
      hooks_(hooks),
      dialog_title_(widen(dialog_title)) {}

WebView2Window::~WebView2Window() {
    // The application hears nothing of this.
    stage_ = Stage::closed;
    budget_.reset();
    popups_.reset();
    if (controller_) controller_->Close();
    host_.reset();
}

void WebView2Window::open(const WindowSpec& declaration, const std::string& start_url, HICON big_icon,
                          HICON small_icon) {
    auto host = HostWindow::create(declaration, host_events());
    if (!host) {
        fail(fmt::format("无法创建窗口: {}", host.error().message));
        return;
    }
    host_ = std::move(host).value();
    host_->set_icons(big_icon, small_icon);
    big_icon_ = big_icon;
    small_icon_ = small_icon;
    // Declared visible: shown at once, its page following; otherwise the application shows it.
    if (declaration.visible) (void)show();
    build({start_url, std::nullopt});
}

// ---- The chain ------------------------------------------------------------------------------

void WebView2Window::build(Document document) {
    target_ = std::move(document);
    const unsigned build = ++build_;
    stage_ = Stage::web_view;
    // The runtime keeps this step's time limit: it alone knows when the engine is merely busy.
    budget_.reset();
    // May answer at once, when the reason there is none is known: nothing below reports to the
    // application from inside this call (fail() posts).
    runtime_.make_web_view(host_->hwnd(), [this, life = weak_life(), build](auto made) {
        // A web view for a window that went meanwhile is released here, which closes it.
        if (!life.expired() && current(build)) web_view_arrived(build, std::move(made));
    });
}

void WebView2Window::web_view_arrived(unsigned build, platform::Result<MadeWebView, std::string> made) {
    // The engine gives up a web view whose window is being destroyed (E_ABORT), from inside
    // DestroyWindow, before the window hears of its own end: a close, not a failure.
    if (!made && host_->going()) return;
    if (!made) return fail(made.error());
    environment_ = std::move(made.value().environment);
    controller_ = std::move(made.value().controller);
    if (const HRESULT got = controller_->get_CoreWebView2(web_view_.put()); FAILED(got) || !web_view_)
        return fail(engine_failed(engine_failure("WebView2 运行时创建网页视图失败", FAILED(got) ? got : E_POINTER)));
    configure();
    listen();
    add_scripts(build);
}

void WebView2Window::configure() {
    configure_page(web_view_.get(), page_options());
    warn_if_failed(controller_->put_Bounds(host_->client_rect()), "put_Bounds");
    if (visible_) warn_if_failed(controller_->put_IsVisible(TRUE), "put_IsVisible");
}

PageUiOptions WebView2Window::page_options() const {
    // The page interface is this window's: its page may post messages.
    return {dialog_title_, declaration_.scripts_enabled, devtools_enabled(declaration_), declaration_.zoom_hotkeys,
            true};
}

void WebView2Window::listen() {
    EventRegistrationToken token{};
    const auto life = weak_life();

    auto on_message = make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
        [this, life](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            return life.expired() ? S_OK : on_web_message(args);
        });
    warn_if_failed(web_view_->add_WebMessageReceived(on_message.get(), &token), "add_WebMessageReceived");

    // window.open() of an address the policy allows opens a pop-up of ours; anything else opens
    // nothing: no window of the engine's own, which the application would know nothing of.
    auto on_new_window = make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
        [this, life](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            if (args == nullptr) return E_POINTER;
            if (life.expired() || stage_ == Stage::closed || !host_) return args->put_Handled(TRUE);
            return popups().answer(args, host_->hwnd(), environment_.get());
        });
    warn_if_failed(web_view_->add_NewWindowRequested(on_new_window.get(), &token), "add_NewWindowRequested");

    // Everything under our origin is answered here, whether the table has the page or not: no
    // request to it ever reaches the network.
    const std::wstring pages_filter = widen(std::string(kLocalPageOrigin) + "*");
    warn_if_failed(web_view_->AddWebResourceRequestedFilter(pages_filter.c_str(), web_resource_context_all),
                   "AddWebResourceRequestedFilter");
    auto on_request = make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
        [this, life](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            return life.expired() ? E_FAIL : on_resource_requested(args);
        });
    warn_if_failed(web_view_->add_WebResourceRequested(on_request.get(), &token), "add_WebResourceRequested");

    auto on_starting = make_handler<ICoreWebView2NavigationStartingEventHandler>(
        [this, life](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            return life.expired() || args == nullptr ? S_OK : on_navigation_starting(args);
        });
    warn_if_failed(web_view_->add_NavigationStarting(on_starting.get(), &token), "add_NavigationStarting");
    // Frames are held to the same addresses as the page itself: a back-end page embeds nothing
    // from elsewhere.
    auto on_frame_starting = make_handler<ICoreWebView2NavigationStartingEventHandler>(
        [this, life](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            if (life.expired() || args == nullptr) return S_OK;
            const std::string uri = take_uri(args);
            if (is_notice_address(uri) || (hooks_.allow_navigation && !hooks_.allow_navigation(*this, uri)))
                warn_if_failed(args->put_Cancel(TRUE), "NavigationStartingEventArgs.put_Cancel");
            return S_OK;
        });
    warn_if_failed(web_view_->add_FrameNavigationStarting(on_frame_starting.get(), &token), "add_FrameNavigationStarting");
    auto on_completed = make_handler<ICoreWebView2NavigationCompletedEventHandler>(
        [this, life](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
            return life.expired() || args == nullptr ? S_OK : on_navigation_completed(args);
        });
    warn_if_failed(web_view_->add_NavigationCompleted(on_completed.get(), &token), "add_NavigationCompleted");
    auto on_failed = make_handler<ICoreWebView2ProcessFailedEventHandler>(
        [this, life](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
            return life.expired() || args == nullptr ? S_OK : on_process_failed(args);
        });
    warn_if_failed(web_view_->add_ProcessFailed(on_failed.get(), &token), "add_ProcessFailed");
    printer_ = std::make_unique<PagePrinter>(runtime_.loop(), web_view_.get(), environment_.get(), hooks_.print_settings,
                                             [this, life] { return owner_window(life); }, dialog_title_);
    attach_page_ui(controller_.get(), web_view_.get(), runtime_.loop(), [this, life] { return owner_window(life); },
                   page_options(), [this, life] { return !life.expired() && printer_ && printer_->take_print_key(); });
}

Popups& WebView2Window::popups() {
    if (!popups_) {
        auto rules = std::make_shared<PopupRules>();
        // Pop-ups go with this window (closed with it), before the window itself is gone.
        // The framework's own pages are served to this window's web view alone (its resource
        // handler); in a pop-up the request would go to the network instead.
        rules->allow = [this, life = weak_life()](const std::string& url) {
            return !life.expired() && stage_ != Stage::closed && !local_page_address(url) &&
                   (!hooks_.allow_navigation || hooks_.allow_navigation(*this, url));
        };
        rules->page_ui = page_options();
        // The page interface is this window's alone.
        rules->page_ui.page_messages = false;
        rules->print_settings = hooks_.print_settings;
        rules->big_icon = big_icon_;
        rules->small_icon = small_icon_;
        popups_ = std::make_unique<Popups>(runtime_.loop(), std::move(rules));
    }
    return *popups_;
}

HWND WebView2Window::owner_window(const std::weak_ptr<char>& life) const {
    return !life.expired() && stage_ != Stage::closed && host_ ? host_->hwnd() : nullptr;
}

void WebView2Window::add_scripts(unsigned build) {
    // Every script must be in place before the first document is made.
    stage_ = Stage::scripts;
    arm_budget(build);
    scripts_left_ = 0;
    std::vector<std::wstring> scripts;
    for (const std::string& script : hooks_.init_scripts) scripts.push_back(top_frame_only(script));
    if (printer_ && printer_->routes_print()) scripts.push_back(print_routing_script());
    for (const std::wstring& script : scripts) {
        auto added = make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
            [this, life = weak_life(), build](HRESULT result, LPCWSTR) -> HRESULT {
                warn_if_failed(result, "AddScriptToExecuteOnDocumentCreated");
                if (!life.expired() && current(build) && stage_ == Stage::scripts && --scripts_left_ == 0) load(build);
                return S_OK;
            });
        const HRESULT queued = web_view_->AddScriptToExecuteOnDocumentCreated(script.c_str(), added.get());
        if (SUCCEEDED(queued)) {
            ++scripts_left_;
        } else {
            warn_if_failed(queued, "AddScriptToExecuteOnDocumentCreated");
        }
    }
    if (scripts_left_ == 0) load(build);
}

void WebView2Window::load(unsigned build) {
    stage_ = Stage::document;
    arm_budget(build);
    navigation_.reset();
    const HRESULT started = target_.html ? web_view_->NavigateToString(widen(*target_.html).c_str())
                                         : web_view_->Navigate(widen(target_.url).c_str());
    if (FAILED(started)) {
        warn_if_failed(started, target_.html ? "NavigateToString" : "Navigate");
        built(false, engine_failure("Navigate", started));
    }
}

void WebView2Window::built(bool loaded, const std::string& reason) {
    budget_.reset();
    stage_ = Stage::ready;
    const std::string url = target_.url;
    if (!std::exchange(reported_, true)) {
        // The first document is in place: from here on the window's operations act on it.
        if (hooks_.on_ready) hooks_.on_ready(*this);
    } else {
        log::info(log::kTarget, "窗口 {} 的网页视图已重新创建，已重新载入 {}", label_, url);
    }
    if (!loaded && stage_ == Stage::ready) page_failed({PageFailure::Kind::load_failed, url, reason});
}

void WebView2Window::arm_budget(unsigned build) {
    budget_ = runtime_.loop().start_timer(kStepBudget, [this, life = weak_life(), build] {
        if (life.expired() || !current(build)) return;
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(kStepBudget).count();
        switch (stage_) {
            case Stage::scripts:
                // The scripts are most likely in place; a web view without its first document
                // helps nobody.
                log::warn(log::kTarget, "网页视图在 {} 秒内没有确认文档脚本", seconds);
                return load(build);
            case Stage::document:
                log::warn(log::kTarget, "网页视图在 {} 秒内没有载入 {}", seconds, target_.url);
                return built(true, {});
            default:
                return;
        }
    });
}

void WebView2Window::fail(const std::string& reason) {
    budget_.reset();
    stage_ = Stage::failed;
    release_web_view();
    if (std::exchange(reported_, true)) {
        // The web view was made once and could not be made again: the page is gone for good.
        log::error(log::kTarget, "窗口 {} 的网页视图无法重新创建: {}", label_, reason);
        page_failed({PageFailure::Kind::page_process_ended, committed_url_, reason});
        return;
    }
    // Always from the loop, never from inside create_window() or an engine call of ours.
    runtime_.loop().post([this, life = weak_life(), reason] {
        if (!life.expired() && stage_ != Stage::closed && hooks_.on_failed) hooks_.on_failed(*this, reason);
    });
}

void WebView2Window::release_web_view() {
    printer_.reset();
    if (controller_) controller_->Close();
    web_view_.reset();
    controller_.reset();
    environment_.reset();
    navigation_.reset();
}

// ---- The engine's events --------------------------------------------------------------------

HRESULT WebView2Window::on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
    const std::string uri = take_uri(args);
    if (is_notice_address(uri)) {
        // The notice's buttons lead here. Never loaded; heard only while their own notice is the
        // document, so no other page, nor an earlier notice, can press them.
        warn_if_failed(args->put_Cancel(TRUE), "NavigationStartingEventArgs.put_Cancel");
        const auto button = notice_button_of(uri);
        if (button && notice_ && notice_->shown && notice_->id == button->serial) {
            runtime_.loop().post([this, life = weak_life(), button = *button] {
                if (life.expired() || !notice_ || notice_->id != button.serial || !notice_->shown) return;
                const auto on_action = notice_->on_action;  // the action may replace the notice
                if (on_action) on_action(button.action);
            });
        }
        return S_OK;
    }
    // Not ours to show: the window keeps its document, and a notice stays. The notice's own
    // document (a data: address on this engine) is the framework's.
    const bool notice_document = notice_ && notice_->starting;
    // The window's first document is an empty page that holds it until the application has one
    // to show; once another stood there, going back to it (the mouse's back button, a page's
    // history.back()) would leave the user before an empty window.
    const bool back_to_empty = uri == "about:blank" && !committed_url_.empty() && committed_url_ != "about:blank";
    if (!notice_document && back_to_empty) {
        warn_if_failed(args->put_Cancel(TRUE), "NavigationStartingEventArgs.put_Cancel");
        return S_OK;
    }
    if (!notice_document && hooks_.allow_navigation && !hooks_.allow_navigation(*this, uri)) {
        warn_if_failed(args->put_Cancel(TRUE), "NavigationStartingEventArgs.put_Cancel");
        return S_OK;
    }
    UINT64 id = 0;
    warn_if_failed(args->get_NavigationId(&id), "NavigationStartingEventArgs.get_NavigationId");
    // The notice's own document starts once; any other document ends the notice.
    if (notice_) {
        if (notice_->starting) {
            notice_->starting = false;
        } else {
            notice_.reset();
        }
    }
    navigation_ = id;
    navigation_url_ = uri;
    return S_OK;
}

HRESULT WebView2Window::on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args) {
    BOOL success = FALSE;
    WebErrorStatus status = web_error_unknown;
    UINT64 id = 0;
    warn_if_failed(args->get_IsSuccess(&success), "NavigationCompletedEventArgs.get_IsSuccess");
    if (!success) warn_if_failed(args->get_WebErrorStatus(&status), "NavigationCompletedEventArgs.get_WebErrorStatus");
    warn_if_failed(args->get_NavigationId(&id), "NavigationCompletedEventArgs.get_NavigationId");
    // One that a later navigation replaced, or one we cancelled: not the window's document.
    if (!navigation_ || id != *navigation_) return S_OK;
    navigation_.reset();
    const NavigationOutcome outcome = navigation_outcome(success != FALSE, status, success ? 0 : http_status(args));
    if (outcome == NavigationOutcome::loaded || outcome == NavigationOutcome::server_answered) {
        committed_url_ = navigation_url_;
        if (notice_ && !notice_->starting) notice_->shown = true;
    }
    const bool failed = outcome == NavigationOutcome::failed;
    const std::string reason = failed ? describe(status) : std::string();
    // A new document (the first page, a notice, the page again after a restart) has the keyboard
    // in a window the user works in, so a screen reader reads it out; another program's keeps it.
    if (!failed && host_ && host_->in_front()) give_page_the_keyboard(controller_.get());
    if (stage_ == Stage::document) {
        built(!failed, reason);
    } else if (failed) {
        log::warn(log::kTarget, "窗口 {} 无法载入 {}: {}", label_, navigation_url_, reason);
        page_failed({PageFailure::Kind::load_failed, navigation_url_, reason});
    }
    return S_OK;
}

std::optional<int> WebView2Window::http_status(ICoreWebView2NavigationCompletedEventArgs* args) {
    const auto answered = query<ICoreWebView2NavigationCompletedEventArgs2>(args);
    int status = 0;
    if (!answered || FAILED(answered->get_HttpStatusCode(&status))) return std::nullopt;
    return status;
}

void WebView2Window::page_failed(PageFailure failure) {
    // From the loop: what the application does about it makes and ends documents, which the
    // engine's event must not see from inside.
    runtime_.loop().post([this, life = weak_life(), failure = std::move(failure)] {
        if (!life.expired() && stage_ != Stage::closed && hooks_.on_page_failure) hooks_.on_page_failure(*this, failure);
    });
}

HRESULT WebView2Window::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
    ProcessFailedKind kind = process_failed_render_exited;
    if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
    // Never inside the event: the answers make and close web views. The web view that reported it
    // may have been replaced by then, and what it said is then about nothing of ours.
    runtime_.loop().post([this, life = weak_life(), build = build_, kind, detail = process_failure_detail(args)] {
        if (!life.expired() && current(build)) process_failed(kind, detail);
    });
    return S_OK;
}

void WebView2Window::process_failed(ProcessFailedKind kind, const std::string& detail) {
    const std::string url = committed_url_;
    switch (kind) {
        case process_failed_browser_exited:
            return browser_process_gone();
        case process_failed_render_exited:
            log::warn(log::kTarget, "窗口 {} 的页面进程已退出 ({}; {})", label_, url, detail);
            return page_failed({PageFailure::Kind::page_process_ended, url, "WebView2 页面进程已退出"});
        case process_failed_render_unresponsive:
            log::warn(log::kTarget, "窗口 {} 的页面没有响应 ({})", label_, url);
            if (unresponsive_.reported(UnresponsivePage::Clock::now())) ask_about_unresponsive_page();
            return;
        default:
            // The engine starts these again itself, and the page goes on: nothing for the user.
            log::warn(log::kTarget, "WebView2 {}已退出 (窗口 {}; {})", process_name(kind), label_, detail);
            return;
    }
}

void WebView2Window::ask_about_unresponsive_page() {
    Question question;
    question.message = L"页面没有响应。\n\n页面可能正在处理较多数据，稍后会恢复，也可能已经停止工作。"
                       L"可以继续等待，或者重新加载页面（页面上尚未保存的内容会丢失）。";
    question.ok = L"重新加载";
    question.cancel = L"等待";
    // Enter waits: a reload cannot be undone.
    question.cancel_is_default = true;
    ask(question, [this](const Answer& answer) {
        if (stage_ == Stage::closed) return;
        if (answer.accepted) {
            log::info(log::kTarget, "重新加载没有响应的页面 {}", committed_url_);
            unresponsive_.reloaded();
            (void)reload();
        } else {
            log::info(log::kTarget, "等待窗口 {} 的页面恢复响应", label_);
            unresponsive_.waited();
        }
    });
}

void WebView2Window::ask(const Question& question, std::function<void(const Answer&)> answered) {
    const HWND owner = owner_window(weak_life());
    if (owner == nullptr) return;
    ask_question(owner, dialog_title_, question, [life = weak_life(), answered = std::move(answered)](Answer answer) {
        // Unanswered: the window is going, and its page with it.
        if (!life.expired() && !answer.unanswered) answered(answer);
    });
}

void WebView2Window::browser_process_gone() {
    if (stage_ == Stage::closed || stage_ == Stage::failed) return;
    // The same document again: the address it held, or the notice it showed.
    Document again{committed_url_.empty() ? target_.url : committed_url_, std::nullopt};
    if (notice_) {
        again.html = notice_->html;
        notice_->starting = true;
        notice_->shown = false;
    }
    log::warn(log::kTarget, "WebView2 浏览器进程已退出，正在重新创建窗口 {} 的网页视图", label_);
    // Their web views went with the browser process; the page that opened them starts afresh.
    popups_.reset();
    unresponsive_ = {};
    const ComRef<ICoreWebView2Environment> lost = environment_;
    release_web_view();
    runtime_.environment_lost(lost.get());
    build(std::move(again));
}

// ---- The window -----------------------------------------------------------------------------

HostWindow::Events WebView2Window::host_events() {
    HostWindow::Events events;
    events.close_requested = [this] {
        // Heard once: a hook that calls close() meanwhile adds nothing.
        if (std::exchange(closing_, true)) return;
        emit({WindowEvent::Kind::close_requested});
    };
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
        if (focused) give_page_the_keyboard(controller_.get());
        WindowEvent event{WindowEvent::Kind::focus_changed};
        event.focused = focused;
        emit(event);
    };
    events.activated = [this] { give_page_the_keyboard(controller_.get()); };
    events.scale_changed = [this](double scale) {
        WindowEvent event{WindowEvent::Kind::scale_factor_changed};
        event.scale_factor = scale;
        emit(event);
    };
    events.destroyed = [this] { destroyed(); };
    return events;
}

void WebView2Window::emit(const WindowEvent& event) {
    if (stage_ != Stage::closed && hooks_.on_event) hooks_.on_event(*this, event);
}

void WebView2Window::destroyed() {
    if (stage_ == Stage::closed) return;
    // A web view still on its way is dropped when it arrives; nothing is reported for it.
    budget_.reset();
    notice_.reset();
    popups_.reset();
    // Closed once, here: the engine answers a second Close with an error.
    release_web_view();
    if (hooks_.on_event) hooks_.on_event(*this, {WindowEvent::Kind::destroyed});
    stage_ = Stage::closed;
}

HRESULT WebView2Window::on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
    if (args == nullptr || stage_ == Stage::closed) return S_OK;
    // The page's print(), which is no command: it needs no right and gets no answer.
    if (printer_ && printer_->take_message(args)) return S_OK;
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
    if (stage_ != Stage::closed && web_view_)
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

platform::Result<void> WebView2Window::usable() const {
    if (stage_ == Stage::closed) return platform::Error{0, "the window has been destroyed"};
    if (!web_view_) return platform::Error{0, "网页视图尚未就绪"};
    return {};
}

std::string WebView2Window::url() const {
    if (stage_ == Stage::closed) return {};
    // While the web view is made again, the address it is made on.
    if (!web_view_) return committed_url_;
    LPWSTR source = nullptr;
    return SUCCEEDED(web_view_->get_Source(&source)) ? take_string(source) : std::string();
}

platform::Result<void> WebView2Window::eval(std::string_view script) {
    if (auto ok = usable(); !ok) return ok;
    auto ignored = make_handler<ICoreWebView2ExecuteScriptCompletedHandler>(
        [](HRESULT, LPCWSTR) -> HRESULT { return S_OK; });
    return checked(web_view_->ExecuteScript(widen(script).c_str(), ignored.get()), "ExecuteScript");
}

platform::Result<void> WebView2Window::show() {
    if (stage_ == Stage::closed || !host_) return platform::Error{0, "the window has been destroyed"};
    visible_ = true;
    host_->show();
    return controller_ ? checked(controller_->put_IsVisible(TRUE), "put_IsVisible") : platform::Result<void>();
}

platform::Result<void> WebView2Window::set_focus() {
    if (stage_ == Stage::closed || !host_) return platform::Error{0, "the window has been destroyed"};
    // A question of the window's keeps the keyboard until it is answered.
    if (!host_->focus()) return {};
    return controller_ ? checked(controller_->MoveFocus(move_focus_programmatic), "MoveFocus") : platform::Result<void>();
}

platform::Result<void> WebView2Window::come_forward() {
    if (stage_ == Stage::closed || !host_) return platform::Error{0, "the window has been destroyed"};
    // Still hidden: the application shows it once it has something to show.
    if (!host_->visible()) return {};
    host_->restore();
    return set_focus();
}

platform::Result<void> WebView2Window::navigate(std::string_view url) {
    if (auto ok = usable(); !ok) return ok;
    return checked(web_view_->Navigate(widen(url).c_str()), "Navigate");
}

platform::Result<void> WebView2Window::reload() {
    if (auto ok = usable(); !ok) return ok;
    return checked(web_view_->Reload(), "Reload");
}

platform::Result<void> WebView2Window::show_notice(const Notice& notice,
                                                   std::function<void(std::string_view action)> on_action) {
    if (auto ok = usable(); !ok) return ok;
    NoticeState state;
    state.on_action = std::move(on_action);
    state.id = ++next_notice_;
    state.html = notice_html(notice, state.id);
    const HRESULT started = web_view_->NavigateToString(widen(state.html).c_str());
    if (FAILED(started)) return checked(started, "NavigateToString");
    notice_ = std::move(state);
    return {};
}

void WebView2Window::close() {
    if (stage_ == Stage::closed || !host_ || closing_) return;
    host_->request_close();
}

std::optional<WindowPlacement> WebView2Window::placement() const {
    if (stage_ == Stage::closed || !host_) return std::nullopt;
    return host_->placement();
}

void WebView2Window::restore_placement(const WindowPlacement& saved) {
    if (stage_ != Stage::closed && host_) host_->restore_placement(saved);
}

}  // namespace deskview::webview2
