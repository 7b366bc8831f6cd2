#pragma once
// The environment: makes controllers (later, through the message loop) and web resource
// responses (at once, as the engine does).

#include <memory>

#include "com.hpp"
#include "deskview/webview2/webview2_interfaces.hpp"
#include "call.hpp"
#include "dispatcher.hpp"

namespace engine_double {

namespace wv2 = deskview::webview2;

class Environment final : public ComObject<wv2::ICoreWebView2Environment> {
public:
    explicit Environment(std::shared_ptr<Dispatcher> dispatcher) : dispatcher_(std::move(dispatcher)) {}

    [[nodiscard]] const std::shared_ptr<EngineState>& engine() const noexcept { return engine_; }

    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status_code, LPCWSTR reason_phrase,
                                                        LPCWSTR headers,
                                                        wv2::ICoreWebView2WebResourceResponse** response) override;

private:
    std::shared_ptr<Dispatcher> dispatcher_;
    std::shared_ptr<EngineState> engine_ = std::make_shared<EngineState>();
};

}  // namespace engine_double
