/*
 * Plays the engine's web view for tests: calls from the program are recorded and answered, while
 * what a page or user would do comes in as JSON lines from an inbox file. A timer polls that file,
 * deliver() picks the event from the keys of a line, and the raise_ methods invoke the registered
 * handlers and record the outcome. Navigations, whoever starts them, meet in commit_navigation;
 * those the program asks for are posted, so the call returns first. Handlers may close the web
 * view from within an event, which is why state_->closed is looked at again after them.
 */
#include "web_view.hpp"

#include <algorithm>
#include <iterator>

#include "context_menu.hpp"
#include "control.hpp"
#include "print_settings.hpp"
#include "platform/win32/text.hpp"

namespace engine_double {
namespace {

constexpr UINT kInboxPeriodMs = 50;

// An add_* call, recorded with the token it handed out.
template <class Handler>
HRESULT add_handler(const char* name, const Dispatcher& dispatcher, const ViewState& state,
                    HandlerList<Handler>& list, Handler* handler, EventRegistrationToken* token) {
    return recorded_call({{"call", name}}, dispatcher, &state, [&](Json& line) {
        const HRESULT added = list.add(handler, token);
        if (SUCCEEDED(added)) line["token"] = token->value;
        return added;
    });
}

// A remove_* call, recorded with whether the token named a handler.
template <class Handler>
HRESULT remove_handler(const char* name, const Dispatcher& dispatcher, const ViewState& state,
                       HandlerList<Handler>& list, EventRegistrationToken token) {
    // An unknown token still answers S_OK; "found" in the record is where a test sees that nothing
    // was removed.
    return recorded_call({{"call", name}, {"token", token.value}}, dispatcher, &state, [&](Json& line) {
        line["found"] = list.remove(token);
        return S_OK;
    });
}

}  // namespace

// Recognises one form of script, the assignment of a single-quoted address, and returns the
// address with its escapes undone: window.location.href = 'a\'b' gives a'b. Anything else, even a
// semicolon at the end, gives nothing.
std::optional<std::wstring> navigation_target(std::wstring_view script) {
    constexpr std::wstring_view prefix = L"window.location.href = '";
    // The extra character in the length test keeps the opening quote from passing as the closing
    // one: the prefix alone is 24 characters, ends in a quote, and would make the length taken
    // below wrap around.
    if (script.size() < prefix.size() + 1 || script.substr(0, prefix.size()) != prefix || script.back() != L'\'') {
        return std::nullopt;
    }
    const std::wstring_view quoted = script.substr(prefix.size(), script.size() - prefix.size() - 1);
    std::wstring uri;
    for (size_t i = 0; i < quoted.size(); ++i) {
        if (quoted[i] == L'\'') return std::nullopt;  // the string ended early: some other script
        // A backslash is dropped and the character after it kept as it is. With nothing after it,
        // the backslash had escaped the closing quote, and the string never ended.
        if (quoted[i] == L'\\') {
            if (++i == quoted.size()) return std::nullopt;
        }
        uri.push_back(quoted[i]);
    }
    return uri;
}

WebView::WebView(std::shared_ptr<Dispatcher> dispatcher, std::shared_ptr<ViewState> state,
                 std::shared_ptr<EngineState> engine)
    : dispatcher_(std::move(dispatcher)), state_(std::move(state)), engine_(std::move(engine)),
      settings_(make_object<Settings>(dispatcher_, state_)) {
    // With no inbox file there is no timer. The callback holds a bare this, so the timer must be
    // stopped before the object goes; close() and the destructor both see to it.
    if (auto file = inbox_file()) {
        inbox_.emplace(std::move(*file));
        inbox_timer_ = dispatcher_->start_timer(kInboxPeriodMs, [this] { poll_inbox(); });
    }
}

// A web view released without close() still has to stop its timers, whose callbacks point at it.
// The hang timer is stopped directly because hang(0) would write a "responsive" line.
WebView::~WebView() {
    stop_inbox();
    if (hang_timer_ != 0) dispatcher_->stop_timer(hang_timer_);
}

// Ends a hang on the way, which records "responsive" if one was on. Dropping printing_ means a
// held print never reports to its handler, and dropping after_navigation_ means the downloads
// waiting there never finish.
void WebView::close() {
    stop_inbox();
    hang(0);
    navigation_handlers_.clear();
    starting_handlers_.clear();
    frame_starting_handlers_.clear();
    process_failed_handlers_.clear();
    message_handlers_.clear();
    new_window_handlers_.clear();
    resource_handlers_.clear();
    dialog_handlers_.clear();
    key_handlers_.clear();
    title_handlers_.clear();
    close_handlers_.clear();
    printing_.reset();
    download_handlers_.clear();
    page_downloads_.clear();
    after_navigation_.clear();
}

void WebView::stop_inbox() {
    if (inbox_timer_ != 0) dispatcher_->stop_timer(std::exchange(inbox_timer_, 0));
}

HRESULT WebView::get_Settings(wv2::ICoreWebView2Settings** settings) {
    return recorded_call({{"call", "get_Settings"}}, *dispatcher_, state_.get(), [&] {
        if (settings == nullptr) return E_POINTER;
        *settings = ComRef<wv2::ICoreWebView2Settings>::share(settings_.get()).detach();
        return S_OK;
    });
}

// The address of the last committed or failed navigation. One that is still posted, was cancelled
// or became a download does not show here.
HRESULT WebView::get_Source(LPWSTR* uri) {
    return recorded_call({{"call", "get_Source"}}, *dispatcher_, state_.get(),
                         [&] { return copy_to_caller(document_.uri, uri); });
}

// Returns before anything loads: the navigation's events come from the dispatcher, after the call.
// The posted work keeps the web view alive and has its own copy of the address, as the caller's
// pointer may be gone by then.
HRESULT WebView::Navigate(LPCWSTR uri) {
    return recorded_call({{"call", "Navigate"}, {"uri", text_or_null(uri)}}, *dispatcher_, state_.get(), [&] {
        if (uri == nullptr) return E_INVALIDARG;
        dispatcher_->post([self = ComRef<WebView>::share(this), target = Document{uri, std::nullopt}] {
            self->commit_navigation(target);
        });
        return S_OK;
    });
}

HRESULT WebView::NavigateToString(LPCWSTR html_content) {
    return recorded_call({{"call", "NavigateToString"}, {"html", text_or_null(html_content)}}, *dispatcher_,
                         state_.get(), [&] {
                             if (html_content == nullptr) return E_INVALIDARG;
                             // Having html is what marks a document as given by the program:
                             // commit_navigation then raises no resource request for it.
                             dispatcher_->post([self = ComRef<WebView>::share(this),
                                                target = Document{L"about:blank", std::wstring(html_content)}] {
                                 self->commit_navigation(target);
                             });
                             return S_OK;
                         });
}

HRESULT WebView::Reload() {
    return recorded_call({{"call", "Reload"}}, *dispatcher_, state_.get(), [&] {
        if (document_.uri.empty()) return S_OK;  // nothing loaded yet: nothing to load again
        hang(0);  // a new document in a new page process
        // The document is copied now, html included, so what loads is the one that stood at the
        // call even if another navigation gets in first. After a failed navigation this tries the
        // failed address again.
        dispatcher_->post([self = ComRef<WebView>::share(this), target = document_] { self->commit_navigation(target); });
        return S_OK;
    });
}

// Takes one navigation from start to completion. The outcomes are tried in a fixed order:
// cancelled by a handler, told to fail by the inbox, answered with an attachment, and last a new
// document. Unless the web view is closed on the way, each ends in complete_navigation with the id
// NavigationStarting had. Only a failure or a new document changes document_.
void WebView::commit_navigation(const Document& document, const ServerAnswer& answer) {
    if (state_->closed) return;
    const UINT64 id = ++navigations_;
    const auto starting = make_object<NavigationStartingArgs>(dispatcher_, document.uri, id);
    const auto handlers = starting_handlers_.snapshot();
    record({{"event", "navigation_starting"}, {"uri", utf8(document.uri)}, {"id", id}, {"handlers", handlers.size()}});
    for (const auto& handler : handlers) handler->Invoke(this, starting.get());
    if (state_->closed) return;
    // Looked at before fail_next_, so a cancelled navigation leaves the planned failure for the
    // next one.
    if (starting->cancelled()) {
        record({{"event", "navigation_cancelled"}, {"uri", utf8(document.uri)}, {"id", id}});
        return complete_navigation(id, {false, wv2::web_error_operation_canceled, 0});
    }
    // Taken and cleared in one step: a planned failure hits one navigation. Downloads waiting in
    // after_navigation_ go on waiting, since this path returns before they are posted.
    if (const auto status = std::exchange(fail_next_, std::nullopt)) {
        // The address is the failed one, as the engine's is; what stands in the view is the
        // engine's error page, unless the program turned that off.
        document_ = {document.uri, std::nullopt};
        record({{"event", "navigation_failed"},
                {"uri", utf8(document.uri)},
                {"id", id},
                {"status", static_cast<int>(*status)},
                {"error_page", state_->error_page_enabled}});
        return complete_navigation(id, {false, *status, 0});
    }
    if (answer.attachment) {
        // The engine's documented sequence: the navigation ends as aborted, the document stays
        // where it was, and the download starts after the completion's handlers have run.
        record({{"event", "navigation_became_download"}, {"uri", utf8(document.uri)}, {"id", id}});
        complete_navigation(id, {false, wv2::web_error_connection_aborted, 0});
        // The completion's handlers may have closed the web view. The page stays where it was, so
        // the download does not wait for a navigation to finish, which is what false says.
        if (!state_->closed) raise_download(document.uri, *answer.attachment, answer.bytes, false);
        return;
    }
    // One request is raised however many filters match. Leaving the loop at once also matters
    // because a handler may add a filter, and growing filters_ would invalidate the iteration.
    if (!document.html) {
        for (const UriFilter& filter : filters_) {
            if (filter.matches(document.uri, kDocumentContext)) {
                raise_resource_requested(document.uri);
                break;
            }
        }
    }
    if (state_->closed) return;  // a handler closed the web view
    document_ = document;
    Json line{{"event", "navigated"}, {"uri", utf8(document.uri)}, {"scripts", scripts_},
              {"dispatch_stack", dispatcher_->dispatch_stack()}};
    if (document.html) line["html"] = utf8(*document.html);
    if (answer.http_status != 200) line["http_status"] = answer.http_status;
    record(line);
    // The page that started the downloads is gone, and with it the engine's hold on them.
    page_downloads_.clear();
    // Posted, so the finishes run after the completion below, unless a handler there pumps
    // messages; the page's downloads have been let go by then.
    for (auto& finish : std::exchange(after_navigation_, {})) dispatcher_->post(std::move(finish));
    // The server's error page is the document now, yet the engine calls it no success.
    complete_navigation(id, {answer.http_status < 400, wv2::web_error_unknown, answer.http_status});
}

// The id pairs this with its NavigationStarting. A server's 404 arrives as no success with status
// 404 and web_error_unknown, though its document is in place; a cancelled or failed navigation has
// HTTP status 0.
void WebView::complete_navigation(UINT64 id, Completion completion) {
    const auto args = make_object<NavigationCompletedArgs>(dispatcher_, id, completion);
    for (const auto& handler : navigation_handlers_.snapshot()) handler->Invoke(this, args.get());
}

HRESULT WebView::add_FrameNavigationStarting(wv2::ICoreWebView2NavigationStartingEventHandler* handler,
                                             EventRegistrationToken* token) {
    return add_handler("add_FrameNavigationStarting", *dispatcher_, *state_, frame_starting_handlers_, handler, token);
}

HRESULT WebView::remove_FrameNavigationStarting(EventRegistrationToken token) {
    return remove_handler("remove_FrameNavigationStarting", *dispatcher_, *state_, frame_starting_handlers_, token);
}

// Frames share the id counter with top-level navigations. The double keeps no frame document: a
// cancel shows in the record, and no completion follows. Recorded after the handlers because the
// verdict is theirs.
void WebView::raise_frame_navigation(const std::wstring& uri) {
    const auto starting = make_object<NavigationStartingArgs>(dispatcher_, uri, ++navigations_);
    const auto handlers = frame_starting_handlers_.snapshot();
    for (const auto& handler : handlers) handler->Invoke(this, starting.get());
    record({{"event", "frame_navigation"},
            {"uri", utf8(uri)},
            {"cancelled", starting->cancelled()},
            {"handlers", handlers.size()}});
}

HRESULT WebView::add_NavigationStarting(wv2::ICoreWebView2NavigationStartingEventHandler* handler,
                                        EventRegistrationToken* token) {
    return add_handler("add_NavigationStarting", *dispatcher_, *state_, starting_handlers_, handler, token);
}

HRESULT WebView::remove_NavigationStarting(EventRegistrationToken token) {
    return remove_handler("remove_NavigationStarting", *dispatcher_, *state_, starting_handlers_, token);
}

HRESULT WebView::add_ProcessFailed(wv2::ICoreWebView2ProcessFailedEventHandler* handler,
                                   EventRegistrationToken* token) {
    return add_handler("add_ProcessFailed", *dispatcher_, *state_, process_failed_handlers_, handler, token);
}

HRESULT WebView::remove_ProcessFailed(EventRegistrationToken token) {
    return remove_handler("remove_ProcessFailed", *dispatcher_, *state_, process_failed_handlers_, token);
}

// Reports a dead or stuck process to the program. When the browser process is the one that went,
// the environment is marked first, so a handler that tries to recover at once already meets the
// crashed state, and the web view is closed after the handlers have had the event. Other kinds
// leave it open.
void WebView::raise_process_failed(const ProcessFailure& failure) {
    const bool browser = failure.kind == wv2::process_failed_browser_exited;
    // The browser process takes every web view of its environment with it: nothing new can be
    // made from that environment, and this web view answers no call after the event.
    if (browser) engine_->browser_crashed();
    const auto args = make_object<ProcessFailedArgs>(dispatcher_, failure);
    const auto handlers = process_failed_handlers_.snapshot();
    record({{"event", "process_failed"}, {"kind", static_cast<int>(failure.kind)}, {"handlers", handlers.size()}});
    // A handler may release the program's last reference to this web view while the loop still
    // runs.
    const ComRef<WebView> keep = ComRef<WebView>::share(this);
    for (const auto& handler : handlers) handler->Invoke(this, args.get());
    if (browser && !state_->closed) {
        state_->closed = true;
        close();
    }
}

// Starts a hang, or ends it when given 0. A hang already on is ended first, with its own
// "responsive" line, so a call with another period restarts it. With 1000 the failure is raised
// now and then each second.
void WebView::hang(UINT every_ms) {
    if (hang_timer_ != 0) {
        dispatcher_->stop_timer(std::exchange(hang_timer_, 0));
        record({{"event", "responsive"}});
    }
    if (every_ms == 0 || state_->closed) return;
    // The engine's documented behaviour: raised at once, then again every few seconds for as long
    // as the page's process does not answer. The exit code of a process still running.
    const ProcessFailure failure{wv2::process_failed_render_unresponsive, wv2::process_failed_reason_unresponsive,
                                 static_cast<int>(STILL_ACTIVE), L""};
    raise_process_failed(failure);
    // The handlers of the first event may have closed the web view, and close() could not have
    // stopped a timer that did not exist yet.
    if (!state_->closed) hang_timer_ = dispatcher_->start_timer(every_ms, [this, failure] { raise_process_failed(failure); });
}

HRESULT WebView::add_NavigationCompleted(wv2::ICoreWebView2NavigationCompletedEventHandler* handler,
                                         EventRegistrationToken* token) {
    return add_handler("add_NavigationCompleted", *dispatcher_, *state_, navigation_handlers_, handler, token);
}

HRESULT WebView::remove_NavigationCompleted(EventRegistrationToken token) {
    return remove_handler("remove_NavigationCompleted", *dispatcher_, *state_, navigation_handlers_, token);
}

// Scripts are counted, not run: the ids are "1", "2" and so on, and the count goes into the
// "navigated" lines. The handler, which may be null, gets its id later from the dispatcher.
HRESULT WebView::AddScriptToExecuteOnDocumentCreated(
    LPCWSTR script, wv2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
    return recorded_call({{"call", "AddScript"}, {"script", text_or_null(script)}}, *dispatcher_, state_.get(), [&] {
        if (script == nullptr) return E_INVALIDARG;
        const std::wstring id = std::to_wstring(++scripts_);
        dispatcher_->post([handler = ComRef<wv2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::share(handler), id] {
            record({{"event", "script_added"}, {"id", utf8(id)}});
            if (handler) handler->Invoke(S_OK, id.c_str());
        });
        return S_OK;
    });
}

// Works out the script's value during the call and delivers it from the dispatcher. A navigation
// is posted again from there, so it starts after the handler has heard the result.
HRESULT WebView::ExecuteScript(LPCWSTR script, wv2::ICoreWebView2ExecuteScriptCompletedHandler* handler) {
    return recorded_call({{"call", "ExecuteScript"}, {"script", text_or_null(script)}}, *dispatcher_, state_.get(), [&] {
        if (script == nullptr) return E_INVALIDARG;
        // The double runs no script; a navigation by assignment is the one it understands, and
        // its value is the address assigned, as the assignment expression evaluates to. A script
        // reading the @page rules gets what the page said of them, and the page's own print()
        // opens the engine's preview, which the user answers at once.
        std::optional<std::wstring> target = navigation_target(script);
        // Results are JSON text: an assigned address a comes back as "a", quotes included, and a
        // script the double does not understand gives null.
        std::wstring result = target ? platform::win32::widen(Json(utf8(*target)).dump()) : L"null";
        const std::wstring_view text(script);
        if (text.find(L"CSSPageRule") != std::wstring_view::npos) result = page_rules_result(text);
        if (text == L"window.__deskviewPrintDialog()") record({{"event", "print_preview"}, {"popup", popup_}});
        dispatcher_->post([self = ComRef<WebView>::share(this),
                           handler = ComRef<wv2::ICoreWebView2ExecuteScriptCompletedHandler>::share(handler),
                           target = std::move(target), result = std::move(result)] {
            record({{"event", "script_executed"}, {"result", utf8(result)}});
            if (handler) handler->Invoke(S_OK, result.c_str());
            if (target) {
                self->dispatcher_->post([self, uri = *target] { self->commit_navigation({uri, std::nullopt}); });
            }
        });
        return S_OK;
    });
}

HRESULT WebView::PostWebMessageAsString(LPCWSTR message) {
    return recorded_call({{"call", "PostWebMessageAsString"}, {"message", text_or_null(message)}}, *dispatcher_,
                         state_.get(), [&] { return message == nullptr ? E_INVALIDARG : S_OK; });
}

HRESULT WebView::add_WebMessageReceived(wv2::ICoreWebView2WebMessageReceivedEventHandler* handler,
                                        EventRegistrationToken* token) {
    return add_handler("add_WebMessageReceived", *dispatcher_, *state_, message_handlers_, handler, token);
}

HRESULT WebView::remove_WebMessageReceived(EventRegistrationToken token) {
    return remove_handler("remove_WebMessageReceived", *dispatcher_, *state_, message_handlers_, token);
}

HRESULT WebView::add_NewWindowRequested(wv2::ICoreWebView2NewWindowRequestedEventHandler* handler,
                                        EventRegistrationToken* token) {
    return add_handler("add_NewWindowRequested", *dispatcher_, *state_, new_window_handlers_, handler, token);
}

HRESULT WebView::remove_NewWindowRequested(EventRegistrationToken token) {
    return remove_handler("remove_NewWindowRequested", *dispatcher_, *state_, new_window_handlers_, token);
}

HRESULT WebView::add_WebResourceRequested(wv2::ICoreWebView2WebResourceRequestedEventHandler* handler,
                                          EventRegistrationToken* token) {
    return add_handler("add_WebResourceRequested", *dispatcher_, *state_, resource_handlers_, handler, token);
}

HRESULT WebView::remove_WebResourceRequested(EventRegistrationToken token) {
    return remove_handler("remove_WebResourceRequested", *dispatcher_, *state_, resource_handlers_, token);
}

HRESULT WebView::AddWebResourceRequestedFilter(LPCWSTR uri, wv2::WebResourceContext context) {
    return recorded_call({{"call", "AddWebResourceRequestedFilter"}, {"uri", text_or_null(uri)}, {"context", context}},
                         *dispatcher_, state_.get(), [&] {
                             if (uri == nullptr) return E_INVALIDARG;
                             filters_.push_back({uri, context});
                             return S_OK;
                         });
}

// Raises the request and records what came back. The line is written after the handlers because
// describe() reads the response they set, body included. Without a response the line has
// "response" as null in place of those fields.
void WebView::raise_resource_requested(const std::wstring& uri) {
    const auto args = make_object<ResourceRequestedArgs>(dispatcher_, uri);
    const auto handlers = resource_handlers_.snapshot();
    for (const auto& handler : handlers) handler->Invoke(this, args.get());
    Json line{{"event", "resource"}, {"uri", utf8(uri)}, {"handlers", handlers.size()}};
    if (args->response()) {
        line.update(args->response()->describe());
    } else {
        line["response"] = nullptr;
    }
    record(line);
}

// A message is either text, recorded as "message", or another JSON value, recorded as "json". The
// latter comes from dump() in deliver(), so the parse here, which would throw on bad input, gets
// valid JSON.
void WebView::raise_message(const PageMessage& message) {
    Json line{{"event", "message"}, {"source", utf8(message.source)}};
    if (message.text) {
        line["message"] = utf8(*message.text);
    } else {
        line["json"] = Json::parse(message.json);
    }
    if (!state_->web_messages_enabled) {
        line["handlers"] = 0;
        line["dropped"] = "web messages disabled";
        record(line);
        return;
    }
    const auto args = make_object<WebMessageArgs>(dispatcher_, message);
    const auto handlers = message_handlers_.snapshot();
    line["handlers"] = handlers.size();
    // Recorded before the handlers run, so the record shows the message ahead of the replies.
    record(line);
    for (const auto& handler : handlers) handler->Invoke(this, args.get());
}

HRESULT WebView::add_ScriptDialogOpening(wv2::ICoreWebView2ScriptDialogOpeningEventHandler* handler,
                                         EventRegistrationToken* token) {
    return add_handler("add_ScriptDialogOpening", *dispatcher_, *state_, dialog_handlers_, handler, token);
}

HRESULT WebView::remove_ScriptDialogOpening(EventRegistrationToken token) {
    return remove_handler("remove_ScriptDialogOpening", *dispatcher_, *state_, dialog_handlers_, token);
}

HRESULT WebView::add_key_handler(wv2::ICoreWebView2Controller* controller,
                                 wv2::ICoreWebView2AcceleratorKeyPressedEventHandler* handler,
                                 EventRegistrationToken* token) {
    // Key events are sent in the controller's name, not the web view's, so press_key needs it as
    // sender. The latest one given wins.
    key_sender_ = controller;
    return add_handler("add_AcceleratorKeyPressed", *dispatcher_, *state_, key_handlers_, handler, token);
}

HRESULT WebView::remove_key_handler(EventRegistrationToken token) {
    return remove_handler("remove_AcceleratorKeyPressed", *dispatcher_, *state_, key_handlers_, token);
}

// Asks the handlers about a key, then records what they decided. The calling thread's keyboard
// state is changed, so handlers that ask GetKeyState see the modifiers; GetAsyncKeyState would not
// show them.
void WebView::press_key(UINT key, bool ctrl, bool shift, bool alt) {
    // The modifiers are down while the handlers run, as they are while the engine asks.
    BYTE saved[256] = {};
    ::GetKeyboardState(saved);
    BYTE pressed[256];
    std::copy(std::begin(saved), std::end(saved), std::begin(pressed));
    // The high bit of a key's byte means down. Other keys keep the state they had, and the saved
    // state goes back once the handlers have run.
    pressed[VK_CONTROL] = ctrl ? 0x80 : 0;
    pressed[VK_SHIFT] = shift ? 0x80 : 0;
    pressed[VK_MENU] = alt ? 0x80 : 0;
    ::SetKeyboardState(pressed);
    // With Alt the key comes as a system key, its message's context code saying so.
    const INT lparam = 1 | (alt ? 1 << 29 : 0);
    const auto args = make_object<AcceleratorKeyArgs>(dispatcher_, alt ? wv2::system_key_down : wv2::key_down, key,
                                                      lparam, !old_key_arguments());
    const auto handlers = key_handlers_.snapshot();
    for (const auto& handler : handlers) handler->Invoke(key_sender_, args.get());
    ::SetKeyboardState(saved);
    // engine_acts: the engine's own action for the key (if it has one) ran; page_receives: the
    // page's keydown handlers heard it.
    record({{"event", "key"},
            {"key", key},
            {"ctrl", ctrl},
            {"shift", shift},
            {"alt", alt},
            {"handled", args->handled()},
            {"engine_acts", args->engine_acts()},
            {"page_receives", args->page_receives()},
            {"handlers", handlers.size()}});
}

// With the engine's own dialogs on, the handlers are not asked and one line is written. Otherwise
// "script_dialog" is recorded before the handlers run, so that "script_dialog_answered", written
// when args calls back, comes after it.
void WebView::raise_script_dialog(wv2::ScriptDialogKind kind, const std::wstring& message, const std::wstring& proposed) {
    if (state_->default_script_dialogs) {
        record({{"event", "script_dialog"}, {"kind", static_cast<int>(kind)}, {"engine_dialog", true}});
        return;
    }
    const auto args = make_object<ScriptDialogArgs>(
        dispatcher_, document_.uri, kind, message, proposed, [kind](bool accepted, const std::wstring& result) {
            record({{"event", "script_dialog_answered"},
                    {"kind", static_cast<int>(kind)},
                    {"accepted", accepted},
                    {"result", utf8(result)}});
        });
    const auto handlers = dialog_handlers_.snapshot();
    record({{"event", "script_dialog"},
            {"kind", static_cast<int>(kind)},
            {"handlers", handlers.size()},
            {"dispatch_stack", dispatcher_->dispatch_stack()}});
    for (const auto& handler : handlers) handler->Invoke(this, args.get());
    args->handlers_returned();
}

// The outcome is recorded from the callback and not here, since args decides when to give it. The
// address and the handler count are copied into the callback so that it can run after this method
// has returned.
void WebView::raise_new_window(const std::wstring& uri) {
    const auto handlers = new_window_handlers_.snapshot();
    const auto args = make_object<NewWindowArgs>(
        dispatcher_, uri, [uri, count = handlers.size()](bool handled, wv2::ICoreWebView2* new_window) {
            record({{"event", "new_window"},
                    {"uri", utf8(uri)},
                    {"handled", handled},
                    {"new_window", new_window != nullptr},
                    {"handlers", count}});
            // Only web views of this engine can be given: ours.
            if (new_window != nullptr) static_cast<WebView*>(new_window)->open_for_page(uri);
        });
    for (const auto& handler : handlers) handler->Invoke(this, args.get());
    args->handlers_returned();
}

// Makes this web view the page's popup: from here on deliver() acts on inbox entries marked
// "popup": true and passes over the others. Loading is posted, so the callback that opened it
// returns first.
void WebView::open_for_page(const std::wstring& uri) {
    popup_ = true;
    record({{"event", "popup_opened"}, {"uri", utf8(uri)}});
    dispatcher_->post([self = ComRef<WebView>::share(this), uri] { self->commit_navigation({uri, std::nullopt}); });
}

HRESULT WebView::add_DocumentTitleChanged(wv2::ICoreWebView2DocumentTitleChangedEventHandler* handler,
                                          EventRegistrationToken* token) {
    return add_handler("add_DocumentTitleChanged", *dispatcher_, *state_, title_handlers_, handler, token);
}

HRESULT WebView::remove_DocumentTitleChanged(EventRegistrationToken token) {
    return remove_handler("remove_DocumentTitleChanged", *dispatcher_, *state_, title_handlers_, token);
}

HRESULT WebView::get_DocumentTitle(LPWSTR* title) {
    return recorded_call({{"call", "get_DocumentTitle"}}, *dispatcher_, state_.get(),
                         [&] { return copy_to_caller(title_, title); });
}

HRESULT WebView::add_WindowCloseRequested(wv2::ICoreWebView2WindowCloseRequestedEventHandler* handler,
                                          EventRegistrationToken* token) {
    return add_handler("add_WindowCloseRequested", *dispatcher_, *state_, close_handlers_, handler, token);
}

HRESULT WebView::remove_WindowCloseRequested(EventRegistrationToken token) {
    return remove_handler("remove_WindowCloseRequested", *dispatcher_, *state_, close_handlers_, token);
}

// The listed older versions are answered with the ICoreWebView2_16 pointer, which serves because
// that interface derives from them. Other requests go on to ComObject.
HRESULT WebView::QueryInterface(REFIID wanted, void** out) {
    if (out != nullptr && (IsEqualIID(wanted, wv2::ICoreWebView2::iid) || IsEqualIID(wanted, wv2::ICoreWebView2_4::iid) ||
                           IsEqualIID(wanted, wv2::ICoreWebView2_11::iid))) {
        *out = static_cast<wv2::ICoreWebView2_16*>(this);
        AddRef();
        return S_OK;
    }
    // Plays an older engine without Print: the newest interface is refused, while the older ones,
    // matched above, still answer. COM wants the out pointer null on failure.
    if (out != nullptr && no_print_api() && IsEqualIID(wanted, wv2::ICoreWebView2_16::iid)) {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    return ComObject::QueryInterface(wanted, out);
}

// S_OK means the request was accepted, not printed: a print already waiting or an unknown printer
// is told to the handler later. Null settings mean the defaults; settings the double did not make
// are refused.
HRESULT WebView::Print(wv2::ICoreWebView2PrintSettings* settings, wv2::ICoreWebView2PrintCompletedHandler* handler) {
    return recorded_call({{"call", "Print"}, {"popup", popup_}}, *dispatcher_, state_.get(), [&](Json& line) {
        const ComRef<PrintSettings> own = settings != nullptr ? PrintSettings::recognise(settings)
                                                              : make_object<PrintSettings>();
        if (!own) return E_INVALIDARG;
        line.update(own->describe());
        auto done = ComRef<wv2::ICoreWebView2PrintCompletedHandler>::share(handler);
        // One print at a time: while one is waiting, a second is turned down with E_ABORT through
        // its handler, and the first goes on.
        if (printing_) {
            dispatcher_->post([done] {
                record({{"event", "printed"}, {"error", hresult_text(E_ABORT)}});
                if (done) done->Invoke(E_ABORT, wv2::print_other_error);
            });
            return S_OK;
        }
        const std::vector<std::wstring> installed = installed_printers();
        std::wstring printer = own->printer();
        // An empty name means the first installed printer. With A and B installed, empty prints on
        // A and C is unavailable; with none installed, even the empty name is.
        if (printer.empty() && !installed.empty()) printer = installed.front();
        const bool found = std::find(installed.begin(), installed.end(), printer) != installed.end();
        // The status is settled here, at the call, and the job is stored before finish_print is
        // posted, as that is where it looks.
        printing_ = PrintJob{done, printer, found ? wv2::print_succeeded : wv2::print_printer_unavailable};
        // A printer that is not there answers at once; one that is takes the job when it has it.
        if (!hold_prints() || !found)
            dispatcher_->post([self = ComRef<WebView>::share(this)] { self->finish_print(); });
        return S_OK;
    });
}

// Ends the waiting print, from the dispatcher or on a "print_finished" line. Without a job it does
// nothing, which covers a print dropped by close().
void WebView::finish_print() {
    if (!printing_) return;
    // Emptied before the handler runs, so the handler can start the next print without being
    // turned down.
    const PrintJob job = std::exchange(printing_, std::nullopt).value();
    record({{"event", "printed"},
            {"popup", popup_},
            {"printer", utf8(job.printer)},
            {"status", static_cast<int>(job.status)}});
    if (job.handler) job.handler->Invoke(S_OK, job.status);
}

// Answers a script that reads @page rules without running it: the properties named in
// getPropertyValue('...') are looked up in page_css_, and the values come back as a JSON array in
// the script's order. With only size set, to A4, a script reading size, size, margin gives
// ["A4",""].
std::wstring WebView::page_rules_result(std::wstring_view script) const {
    constexpr std::wstring_view read = L"getPropertyValue('";
    Json values = Json::array();
    std::string last;
    for (std::size_t at = script.find(read); at != std::wstring_view::npos; at = script.find(read, at + 1)) {
        const std::size_t start = at + read.size();
        const std::size_t end = script.find(L'\'', start);
        if (end == std::wstring_view::npos) break;
        const std::string property = utf8(script.substr(start, end - start));
        // Only neighbours are merged: size, margin, size gives three values.
        if (property == last) continue;  // read again by the same rule's test
        last = property;
        values.push_back(page_css_.contains(property) ? page_css_.at(property) : Json(""));
    }
    return platform::win32::widen(values.dump());
}

HRESULT WebView::add_DownloadStarting(wv2::ICoreWebView2DownloadStartingEventHandler* handler,
                                      EventRegistrationToken* token) {
    return add_handler("add_DownloadStarting", *dispatcher_, *state_, download_handlers_, handler, token);
}

HRESULT WebView::remove_DownloadStarting(EventRegistrationToken token) {
    return remove_handler("remove_DownloadStarting", *dispatcher_, *state_, download_handlers_, token);
}

HRESULT WebView::add_ContextMenuRequested(wv2::ICoreWebView2ContextMenuRequestedEventHandler* handler,
                                          EventRegistrationToken* token) {
    return add_handler("add_ContextMenuRequested", *dispatcher_, *state_, menu_handlers_, handler, token);
}

HRESULT WebView::remove_ContextMenuRequested(EventRegistrationToken token) {
    return remove_handler("remove_ContextMenuRequested", *dispatcher_, *state_, menu_handlers_, token);
}

// The items are read after the handlers, so the record has them as the handlers left them, or an
// empty list when the menu was handled.
void WebView::raise_context_menu(const std::vector<std::wstring>& names) {
    const auto items = make_menu(dispatcher_, names);
    const auto args = make_object<ContextMenuArgs>(dispatcher_, items);
    const auto handlers = menu_handlers_.snapshot();
    for (const auto& handler : handlers) handler->Invoke(this, args.get());
    // Handled, the engine leaves the menu to the host: it shows none of its own.
    record({{"event", "context_menu"},
            {"handlers", handlers.size()},
            {"shown", args->handled() ? std::vector<std::string>{} : items->names()}});
}

// Starts a download, suggesting a path in the downloads folder. What the handlers chose comes back
// through the callback, which records it and arranges the end. The operation stays in
// page_downloads_ until a new document is committed or the web view closes.
void WebView::raise_download(const std::wstring& uri, const std::wstring& name, INT64 bytes, bool after_navigation) {
    const auto operation = make_object<DownloadOperation>(dispatcher_, uri, bytes);
    page_downloads_.push_back(operation);
    const auto handlers = download_handlers_.snapshot();
    const auto args = make_object<DownloadStartingArgs>(
        dispatcher_, operation, (downloads_folder() / name).wstring(),
        [self = ComRef<WebView>::share(this), presence = operation->presence(), uri, bytes, after_navigation,
         count = handlers.size()](bool cancel, bool handled, const std::wstring& path) {
            record({{"event", "download"},
                    {"uri", utf8(uri)},
                    {"cancel", cancel},
                    {"handled", handled},
                    {"path", utf8(path)},
                    {"handlers", count}});
            if (cancel) return;
            std::function<void()> finish = [presence, path, bytes] { finish_download(presence, path, bytes); };
            // A finish that is to follow the page's end waits until commit_navigation puts a new
            // document in place; a cancelled or failed navigation does not set it going. Otherwise
            // it is posted at once.
            if (after_navigation) {
                self->after_navigation_.push_back(std::move(finish));
            } else {
                self->dispatcher_->post(std::move(finish));
            }
        });
    for (const auto& handler : handlers) handler->Invoke(this, args.get());
    args->handlers_returned();
}

// Stored before the handlers run: the event carries no args, so a handler learns the title through
// get_DocumentTitle.
void WebView::change_title(const std::wstring& title) {
    title_ = title;
    const auto handlers = title_handlers_.snapshot();
    record({{"event", "title_changed"}, {"title", utf8(title)}, {"handlers", handlers.size()}});
    for (const auto& handler : handlers) handler->Invoke(this, nullptr);
}

void WebView::raise_close_requested() {
    const auto handlers = close_handlers_.snapshot();
    record({{"event", "close_requested"}, {"handlers", handlers.size()}});
    for (const auto& handler : handlers) handler->Invoke(this, nullptr);
}

void WebView::poll_inbox() {
    // A handler may pump messages (a modal loop): the lines already taken are still being
    // delivered by the outer poll, in order.
    if (polling_ || !inbox_) return;
    // Kept to the end because a handler may drop the last outside reference, and polling_ is still
    // written after the loop.
    const ComRef<WebView> keep = ComRef<WebView>::share(this);
    polling_ = true;
    for (const std::string& line : inbox_->take_new_lines()) {
        if (state_->closed) break;
        deliver(line);
    }
    polling_ = false;
}

// Turns one inbox line into one event. The keys are tried in order and the first that fits wins,
// so an entry with both "title" and "source" is a change of title. A line that is not JSON parses
// to a discarded value, which is no object: the tests below fail on it and it ends as
// "inbox_error".
void WebView::deliver(const std::string& line) {
    const Json entry = Json::parse(line, nullptr, false);
    // An entry without "popup" is for a web view that is no popup. A line that is no object is not
    // filtered, so any web view that reads it reports it.
    if (entry.is_object() && entry.value("popup", false) != popup_) return;  // another web view's
    // A value of another type counts as absent, here and in number_field, so {"title": 5} on its
    // own ends as "inbox_error".
    const auto text_field = [&](const char* name) -> std::optional<std::wstring> {
        if (!entry.is_object() || !entry.contains(name) || !entry[name].is_string()) return std::nullopt;
        return platform::win32::widen(entry[name].get<std::string>());
    };
    if (auto uri = text_field("new_window")) {
        raise_new_window(*uri);
        return;
    }
    // The page goes elsewhere by itself (a link, a script), as a person's click would make it.
    const auto number_field = [&](const char* name) -> std::optional<int> {
        if (!entry.is_object() || !entry.contains(name) || !entry[name].is_number_integer()) return std::nullopt;
        return entry[name].get<int>();
    };
    if (auto uri = text_field("navigate")) {
        record({{"event", "page_navigation"}, {"uri", utf8(*uri)}});
        // Left out, the fields mean a plain page: status 200, no attachment, no bytes. A status of
        // 404 still commits the document but completes as no success.
        ServerAnswer answer;
        answer.http_status = number_field("http_status").value_or(200);
        answer.attachment = text_field("attachment");
        answer.bytes = number_field("bytes").value_or(0);
        commit_navigation({*uri, std::nullopt}, answer);
        return;
    }
    if (auto uri = text_field("frame_navigate")) {
        raise_frame_navigation(*uri);
        return;
    }
    if (auto status = number_field("fail_next_navigation")) {
        // Nothing happens yet: the next navigation that no handler cancels uses it up, and a
        // second line before then replaces it.
        fail_next_ = static_cast<wv2::WebErrorStatus>(*status);
        record({{"event", "navigation_will_fail"}, {"status", *status}});
        return;
    }
    if (auto kind = number_field("process_failed")) {
        raise_process_failed({static_cast<wv2::ProcessFailedKind>(*kind),
                              static_cast<wv2::ProcessFailedReason>(number_field("reason").value_or(0)),
                              number_field("exit_code").value_or(0), text_field("description").value_or(L"")});
        return;
    }
    const auto flag = [&](const char* name) { return entry.is_object() && entry.value(name, false); };
    // Tested by hand because false has a meaning here, which flag() cannot tell from absent:
    // {"hang": false} ends a hang, and {"hang": true} raises the event every 1000 ms unless
    // every_ms says otherwise.
    if (entry.is_object() && entry.contains("hang") && entry["hang"].is_boolean()) {
        hang(flag("hang") ? static_cast<UINT>(number_field("every_ms").value_or(1000)) : 0);
        return;
    }
    if (auto key = number_field("key")) {
        press_key(static_cast<UINT>(*key), flag("ctrl"), flag("shift"), flag("alt"));
        return;
    }
    if (auto title = text_field("title")) {
        change_title(*title);
        return;
    }
    if (auto uri = text_field("download")) {
        const auto bytes = number_field("bytes");
        raise_download(*uri, text_field("name").value_or(L"download"), bytes ? *bytes : 0,
                       flag("finish_after_navigation"));
        return;
    }
    if (entry.is_object() && entry.contains("page_css") && entry["page_css"].is_object()) {
        page_css_ = entry["page_css"];
        record({{"event", "page_css"}, {"popup", popup_}, {"rules", page_css_}});
        return;
    }
    // With no print waiting, finish_print does nothing. A false value is no event and goes on to
    // the tests below.
    if (flag("print_finished")) {
        finish_print();
        return;
    }
    if (flag("close_window")) {
        raise_close_requested();
        return;
    }
    if (entry.is_object() && entry.contains("context_menu") && entry["context_menu"].is_array()) {
        std::vector<std::wstring> names;
        for (const auto& name : entry["context_menu"])
            if (name.is_string()) names.push_back(platform::win32::widen(name.get<std::string>()));
        raise_context_menu(names);
        return;
    }
    if (auto kind = number_field("script_dialog")) {
        raise_script_dialog(static_cast<wv2::ScriptDialogKind>(*kind), text_field("message").value_or(L""),
                            text_field("default").value_or(L""));
        return;
    }
    if (auto source = text_field("source")) {
        // Text is passed both as itself and as JSON: hi goes along as hi and "hi". A "message" of
        // another type does not count, and the entry then needs "json".
        if (auto text = text_field("message")) {
            raise_message({*source, *text, Json(entry["message"]).dump()});
            return;
        }
        if (entry.contains("json")) {
            raise_message({*source, std::nullopt, entry["json"].dump()});
            return;
        }
    }
    // Nothing matched: the raw line goes into the record, so a misspelt key shows up there.
    record({{"event", "inbox_error"}, {"line", line}});
}

}  // namespace engine_double
