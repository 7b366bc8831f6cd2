#pragma once
// The web view: its document address, the scripts and filters the program gave it, the event
// handlers it raises events on, and the inbox that stands in for a page posting messages.
//
// Navigations commit later, from the message loop, as the engine's do: first the resource
// request (when a filter asks for it), then the new address.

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

class WebView final : public ComObject<wv2::ICoreWebView2> {
public:
    WebView(std::shared_ptr<Dispatcher> dispatcher, std::shared_ptr<ViewState> state);
    ~WebView() override;

    HRESULT STDMETHODCALLTYPE get_Settings(wv2::ICoreWebView2Settings** settings) override;
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override;
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, wv2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override;
    HRESULT STDMETHODCALLTYPE add_NavigationCompleted(wv2::ICoreWebView2NavigationCompletedEventHandler* handler,
                                                      EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) override;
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

    // What Close does to the web view: it lets go of every handler and stops reading the inbox,
    // so the program's handlers (which often hold the web view) are released.
    void close();

private:
    void commit_navigation(const std::wstring& uri);
    void poll_inbox();
    void deliver(const std::string& line);
    void raise_message(const PageMessage& message);
    void raise_new_window(const std::wstring& uri);
    // The response the handlers gave for a request of `uri`, described for the record.
    void raise_resource_requested(const std::wstring& uri);
    void stop_inbox();

    std::shared_ptr<Dispatcher> dispatcher_;
    std::shared_ptr<ViewState> state_;
    ComRef<Settings> settings_;
    std::wstring source_;  // empty until the first navigation commits
    int scripts_ = 0;
    std::vector<UriFilter> filters_;
    HandlerList<wv2::ICoreWebView2NavigationCompletedEventHandler> navigation_handlers_;
    HandlerList<wv2::ICoreWebView2WebMessageReceivedEventHandler> message_handlers_;
    HandlerList<wv2::ICoreWebView2NewWindowRequestedEventHandler> new_window_handlers_;
    HandlerList<wv2::ICoreWebView2WebResourceRequestedEventHandler> resource_handlers_;
    std::optional<Inbox> inbox_;
    UINT_PTR inbox_timer_ = 0;
    bool polling_ = false;
};

// The address a script of exactly the form `window.location.href = '<uri>'` sends the page to
// (a backslash in <uri> escapes the character after it); nothing for any other script.
[[nodiscard]] std::optional<std::wstring> navigation_target(std::wstring_view script);

}  // namespace engine_double
