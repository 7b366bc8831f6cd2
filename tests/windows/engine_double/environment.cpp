#include "environment.hpp"

#include <cstdint>
#include <string>

#include "call.hpp"
#include "control.hpp"
#include "controller.hpp"
#include "response.hpp"

namespace engine_double {
namespace {

std::wstring window_title(HWND window) {
    wchar_t title[512];
    const int length = ::GetWindowTextW(window, title, static_cast<int>(std::size(title)));
    return std::wstring(title, static_cast<size_t>(length > 0 ? length : 0));
}

}  // namespace

HRESULT Environment::CreateCoreWebView2Controller(
    HWND parent, wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
    const bool is_window = parent != nullptr && ::IsWindow(parent);
    Json line{{"call", "CreateController"},
              {"parent_title", is_window ? Json(utf8(window_title(parent))) : Json(nullptr)},
              {"parent_hwnd", reinterpret_cast<std::uintptr_t>(parent)}};
    return recorded_call(std::move(line), *dispatcher_, nullptr, [&] {
        if (!is_window || handler == nullptr) return E_INVALIDARG;
        if (engine_->browser_gone) return kClosed;
        dispatcher_->post([self = ComRef<Environment>::share(this),
                           handler = ComRef<wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::share(handler),
                           parent] {
            HRESULT result = S_OK;
            ComRef<Controller> controller;
            if (injected_failure() == Failure::controller) {
                result = E_FAIL;
            } else if (!::IsWindow(parent)) {
                // The parent went away before the engine got to it.
                result = HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE);
            } else {
                controller = make_object<Controller>(self->dispatcher_,
                                                     ComRef<wv2::ICoreWebView2Environment>::share(self.get()),
                                                     self->engine_);
            }
            record({{"event", "controller_created"}, {"result", hresult_text(result)}});
            handler->Invoke(result, controller.get());
        });
        return S_OK;
    });
}

HRESULT Environment::CreateWebResourceResponse(IStream* content, int status_code, LPCWSTR reason_phrase,
                                               LPCWSTR headers, wv2::ICoreWebView2WebResourceResponse** response) {
    Json line{{"call", "CreateWebResourceResponse"},
              {"status", status_code},
              {"reason", text_or_null(reason_phrase)},
              {"headers", text_or_null(headers)},
              {"content", content != nullptr}};
    return recorded_call(std::move(line), *dispatcher_, nullptr, [&] {
        if (response == nullptr) return E_POINTER;
        *response = make_object<Response>(content, status_code, reason_phrase ? reason_phrase : L"",
                                          headers ? headers : L"")
                        .detach();
        return S_OK;
    });
}

}  // namespace engine_double
