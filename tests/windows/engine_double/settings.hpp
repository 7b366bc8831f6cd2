#pragma once
// The web view's settings: every put is recorded ("Settings.put_AreDevToolsEnabled"); the ones
// that change how the double behaves (web messages, the error page, script dialogs) take effect.

#include <memory>

#include "call.hpp"
#include "com.hpp"
#include "deskview/webview2/webview2_interfaces.hpp"

namespace engine_double {

class Settings final : public ComObject<deskview::webview2::ICoreWebView2Settings> {
public:
    Settings(std::shared_ptr<Dispatcher> dispatcher, std::shared_ptr<ViewState> state)
        : dispatcher_(std::move(dispatcher)), state_(std::move(state)) {}

    HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL enabled) override;
    HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL enabled) override;
    HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL enabled) override;
    HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL enabled) override;
    HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL enabled) override;
    HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL allowed) override;
    HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL enabled) override;
    HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL enabled) override;

private:
    // Records the put of setting `name`; `field` (when given) is the state it changes.
    HRESULT put(const char* name, BOOL value, bool ViewState::*field = nullptr);

    std::shared_ptr<Dispatcher> dispatcher_;
    std::shared_ptr<ViewState> state_;
};

}  // namespace engine_double
