#pragma once
// The web view: its document address, the scripts and filters the program gave it, the event
// handlers it raises events on, and the inbox that stands in for a page posting messages.
//
// Navigations commit later, from the message loop, as the engine's do: NavigationStarting, the
// resource request (when a filter asks for it), the new address, NavigationCompleted.
//
// Besides page messages, the inbox takes the engine's own mishaps: {"fail_next_navigation": N}
// fails the next navigation with WebErrorStatus N; {"process_failed": K} raises ProcessFailed of
// kind K ("reason", "exit_code", "description" as the second interface tells them), and for the
// browser process (0) the web view and its environment are gone after it; {"hang": true,
// "every_ms": T} is a page whose process stops responding: ProcessFailed of the unresponsive kind
// at once and again every T ms, as the engine repeats it, until {"hang": false} or a reload.
// What a server answers: {"navigate": URI, "http_status": S} loads the server's page with that
// status (an error page for 4xx/5xx, which the engine reports as no success, with the status);
// {"navigate": URI, "attachment": NAME, "bytes": B} is answered with a file, which the engine
// makes a download: the navigation fails as CONNECTION_ABORTED with no HTTP status, the document
// stays, and only then DownloadStarting is raised. {"frame_navigate": URI} is a sub-frame of the
// page going to URI (FrameNavigationStarting).
// And what a person does: {"key": VK, "ctrl": b, "shift": b, "alt": b} presses a key the engine
// may act on (AcceleratorKeyPressed, with those modifiers in the thread's keyboard state while it
// is raised; the record says whether the engine's own action ran and whether the page heard the
// key; the program's window hears nothing of it, as with the engine, whose window has the keyboard:
// a Win32 host gets no WM_SYSKEYDOWN or WM_SYSCOMMAND for Alt+F4 or Alt+Space pressed in the page,
// and is neither closed nor shows its system menu unless it acts on the key event itself,
// WebView2Feedback #4477 and #3840); {"script_dialog": KIND, "message": M, "default": D} is the page's alert, confirm,
// prompt or leave-page question (ScriptDialogOpening, when the engine's own dialogs are off);
// {"title": T} gives the document a title (DocumentTitleChanged); {"close_window": true} is the
// page's window.close() (WindowCloseRequested); {"download": URI, "name": N, "bytes": B} is a
// download of B bytes proposed as N in the downloads folder (DownloadStarting), written where
// the handlers said unless they cancelled it (then StateChanged), or, with
// "finish_after_navigation": true, only once the web view's next document has come;
// {"page_css": {PROPERTY: VALUE, ...}} is what the document's @page rules say (a script reading
// them gets it); {"print_finished": true} has the printer take the print being handed over (with
// DESKVIEW_ENGINE_DOUBLE_HOLD_PRINTS). The engine's print preview, opened by the page's own
// print() (kept by the program's document script as window.__deskviewPrintDialog), is recorded
// ("print_preview") and answered at once.
// {"context_menu": [NAME, ...]} is a
// right click on a menu of those entries ("-" a separator), shown as the handlers left it
// (ContextMenuRequested).
//
// The engine holds the download operations a page started only as long as that page is there
// (WebView2Feedback #2180, #4435, #5339: StateChanged stops once the page has navigated away,
// unless the host kept the operation): a download that ends after its page went tells only an
// operation the program still holds.
//
// "navigated" and "script_dialog" records carry "dispatch_stack" (Dispatcher::dispatch_stack):
// whether the program's own loop delivered them, or a loop nested inside its work.
//
// A web view the program gave as a page's new window (put_NewWindow) is a pop-up: it loads the
// address the page asked for, and hears only the inbox lines that say {"popup": true}; every other
// web view hears only those that do not.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "call.hpp"
#include "com.hpp"
#include "deskview/webview2/webview2_interfaces.hpp"
#include "event_args.hpp"
#include "handler_list.hpp"
#include "inbox.hpp"
#include "settings.hpp"
#include "uri_filter.hpp"

namespace engine_double {

// How the server answers a navigation: a page with this status, or a file (a download).
struct ServerAnswer {
    int http_status = 200;
    std::optional<std::wstring> attachment;  // the file's name
    INT64 bytes = 0;
};

class WebView final : public ComObject<wv2::ICoreWebView2_16> {
public:
    WebView(std::shared_ptr<Dispatcher> dispatcher, std::shared_ptr<ViewState> state,
            std::shared_ptr<EngineState> engine);
    ~WebView() override;

    HRESULT STDMETHODCALLTYPE get_Settings(wv2::ICoreWebView2Settings** settings) override;
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override;
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
    // The document's address reads "about:blank" afterwards, as the engine's does.
    HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html_content) override;
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(wv2::ICoreWebView2NavigationStartingEventHandler* handler,
                                                     EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE add_ProcessFailed(wv2::ICoreWebView2ProcessFailedEventHandler* handler,
                                                EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) override;
    // Loads the document again: the same address, or the same HTML.
    HRESULT STDMETHODCALLTYPE Reload() override;
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, wv2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override;
    HRESULT STDMETHODCALLTYPE add_NavigationCompleted(wv2::ICoreWebView2NavigationCompletedEventHandler* handler,
                                                      EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(wv2::ICoreWebView2NavigationStartingEventHandler* handler,
                                                          EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, wv2::ICoreWebView2ExecuteScriptCompletedHandler* handler) override;
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR message) override;
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(wv2::ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                     EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(wv2::ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                     EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE add_WebResourceRequested(wv2::ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                       EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, wv2::WebResourceContext context) override;
    HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(wv2::ICoreWebView2ScriptDialogOpeningEventHandler* handler,
                                                      EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(wv2::ICoreWebView2DocumentTitleChangedEventHandler* handler,
                                                       EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) override;
    HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(wv2::ICoreWebView2WindowCloseRequestedEventHandler* handler,
                                                       EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventRegistrationToken token) override;

    // The web view answers for its first versions as well as for the one it is.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID wanted, void** out) override;
    HRESULT STDMETHODCALLTYPE add_DownloadStarting(wv2::ICoreWebView2DownloadStartingEventHandler* handler,
                                                   EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_DownloadStarting(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE add_ContextMenuRequested(wv2::ICoreWebView2ContextMenuRequestedEventHandler* handler,
                                                       EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_ContextMenuRequested(EventRegistrationToken token) override;
    // The document to a printer, as its settings (made by the environment) say: handed over at
    // once, or (DESKVIEW_ENGINE_DOUBLE_HOLD_PRINTS) when the inbox says so; a printer that is not
    // installed is PRINTER_UNAVAILABLE; a second print while one is under way ends at once with
    // E_ABORT, as the engine's reference says.
    HRESULT STDMETHODCALLTYPE Print(wv2::ICoreWebView2PrintSettings* settings,
                                    wv2::ICoreWebView2PrintCompletedHandler* handler) override;

    // Loads `uri` as the new window a page asked for (the program handed this web view over).
    void open_for_page(const std::wstring& uri);

    // The controller's AcceleratorKeyPressed, raised with `controller` as its sender.
    HRESULT add_key_handler(wv2::ICoreWebView2Controller* controller,
                            wv2::ICoreWebView2AcceleratorKeyPressedEventHandler* handler, EventRegistrationToken* token);
    HRESULT remove_key_handler(EventRegistrationToken token);

    // What Close does to the web view: it lets go of every handler and stops reading the inbox,
    // so the program's handlers (which often hold the web view) are released.
    void close();

private:
    // What a navigation loads: an address, or HTML (at about:blank).
    struct Document {
        std::wstring uri;
        std::optional<std::wstring> html;
    };
    // NavigationStarting (which may cancel it), the resource request when a filter asks for it,
    // the new address, NavigationCompleted; or a failure, when one was asked for; or the
    // download the answer becomes.
    void commit_navigation(const Document& document, const ServerAnswer& answer = {});
    void complete_navigation(UINT64 id, Completion completion);
    void raise_process_failed(const ProcessFailure& failure);
    // The page's process stops responding (every_ms > 0) or answers again (0).
    void hang(UINT every_ms);
    void raise_frame_navigation(const std::wstring& uri);
    void poll_inbox();
    void deliver(const std::string& line);
    void raise_message(const PageMessage& message);
    void raise_new_window(const std::wstring& uri);
    void press_key(UINT key, bool ctrl, bool shift, bool alt);
    void raise_script_dialog(wv2::ScriptDialogKind kind, const std::wstring& message, const std::wstring& proposed);
    void change_title(const std::wstring& title);
    void raise_download(const std::wstring& uri, const std::wstring& name, INT64 bytes, bool after_navigation);
    void raise_close_requested();
    void raise_context_menu(const std::vector<std::wstring>& names);
    // The response the handlers gave for a request of `uri`, described for the record.
    void raise_resource_requested(const std::wstring& uri);
    void stop_inbox();
    void finish_print();
    // The value a script that reads the document's @page rules gets: an array of the values of
    // the properties it reads, in the order it reads them (each read once), "" for what the page
    // does not say.
    [[nodiscard]] std::wstring page_rules_result(std::wstring_view script) const;

    std::shared_ptr<Dispatcher> dispatcher_;
    std::shared_ptr<ViewState> state_;
    std::shared_ptr<EngineState> engine_;
    ComRef<Settings> settings_;
    Document document_;  // its address is empty until the first navigation commits
    UINT64 navigations_ = 0;
    // The next navigation fails with this status (the inbox asked for it).
    std::optional<wv2::WebErrorStatus> fail_next_;
    int scripts_ = 0;
    std::vector<UriFilter> filters_;
    HandlerList<wv2::ICoreWebView2NavigationCompletedEventHandler> navigation_handlers_;
    HandlerList<wv2::ICoreWebView2NavigationStartingEventHandler> starting_handlers_;
    HandlerList<wv2::ICoreWebView2NavigationStartingEventHandler> frame_starting_handlers_;
    UINT_PTR hang_timer_ = 0;  // raising "unresponsive" while the page is stuck
    HandlerList<wv2::ICoreWebView2ProcessFailedEventHandler> process_failed_handlers_;
    HandlerList<wv2::ICoreWebView2WebMessageReceivedEventHandler> message_handlers_;
    HandlerList<wv2::ICoreWebView2NewWindowRequestedEventHandler> new_window_handlers_;
    HandlerList<wv2::ICoreWebView2WebResourceRequestedEventHandler> resource_handlers_;
    HandlerList<wv2::ICoreWebView2ScriptDialogOpeningEventHandler> dialog_handlers_;
    HandlerList<wv2::ICoreWebView2AcceleratorKeyPressedEventHandler> key_handlers_;
    wv2::ICoreWebView2Controller* key_sender_ = nullptr;  // the controller, which outlives its handlers
    HandlerList<wv2::ICoreWebView2DocumentTitleChangedEventHandler> title_handlers_;
    HandlerList<wv2::ICoreWebView2WindowCloseRequestedEventHandler> close_handlers_;
    std::wstring title_;
    HandlerList<wv2::ICoreWebView2DownloadStartingEventHandler> download_handlers_;
    // The current page's download operations, and the transfers that end with its next document.
    std::vector<ComRef<DownloadOperation>> page_downloads_;
    std::vector<std::function<void()>> after_navigation_;
    HandlerList<wv2::ICoreWebView2ContextMenuRequestedEventHandler> menu_handlers_;
    bool popup_ = false;  // given as a page's new window
    Json page_css_ = Json::object();  // the document's @page rules: property to value
    // The print being handed over to its printer, and how it will end.
    struct PrintJob {
        ComRef<wv2::ICoreWebView2PrintCompletedHandler> handler;
        std::wstring printer;
        wv2::PrintStatus status = wv2::print_succeeded;
    };
    std::optional<PrintJob> printing_;
    std::optional<Inbox> inbox_;
    UINT_PTR inbox_timer_ = 0;
    bool polling_ = false;
};

// The address a script of exactly the form `window.location.href = '<uri>'` sends the page to
// (a backslash in <uri> escapes the character after it); nothing for any other script.
[[nodiscard]] std::optional<std::wstring> navigation_target(std::wstring_view script);

}  // namespace engine_double
