#pragma once
// The environment: makes controllers (later, through the message loop) and web resource
// responses (at once, as the engine does), and tells of its browser process's end
// (BrowserProcessExited, ICoreWebView2Environment5) to whoever keeps it and asked; makes the
// settings of a print (ICoreWebView2Environment6).

#include <filesystem>
#include <memory>

#include "com.hpp"
#include "deskview/webview2/webview2_interfaces.hpp"
#include "call.hpp"
#include "dispatcher.hpp"
#include "handler_list.hpp"

namespace engine_double {

namespace wv2 = deskview::webview2;

class Environment final : public ComObject<wv2::ICoreWebView2Environment6> {
public:
    Environment(std::shared_ptr<Dispatcher> dispatcher, std::filesystem::path user_data_folder);
    ~Environment() override;

    [[nodiscard]] const std::shared_ptr<EngineState>& engine() const noexcept { return engine_; }

    // Answers for every version up to the sixth (the fifth without the engine's print), or (an
    // older engine) for the first alone.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID wanted, void** out) override;

    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status_code, LPCWSTR reason_phrase,
                                                        LPCWSTR headers,
                                                        wv2::ICoreWebView2WebResourceResponse** response) override;
    HRESULT STDMETHODCALLTYPE add_BrowserProcessExited(wv2::ICoreWebView2BrowserProcessExitedEventHandler* handler,
                                                       EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_BrowserProcessExited(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE CreatePrintSettings(wv2::ICoreWebView2PrintSettings** settings) override;

private:
    void raise_browser_exited(wv2::BrowserProcessExitKind kind);

    std::shared_ptr<Dispatcher> dispatcher_;
    std::shared_ptr<EngineState> engine_;
    HandlerList<wv2::ICoreWebView2BrowserProcessExitedEventHandler> exit_handlers_;
};

}  // namespace engine_double
