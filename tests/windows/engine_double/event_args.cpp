#include "event_args.hpp"

#include "call.hpp"
#include "platform/win32/text.hpp"

namespace engine_double {

HRESULT WebMessageArgs::get_Source(LPWSTR* source) {
    return recorded_call({{"call", "WebMessageReceivedEventArgs.get_Source"}}, *dispatcher_, nullptr,
                         [&] { return copy_to_caller(message_.source, source); });
}

HRESULT WebMessageArgs::get_WebMessageAsJson(LPWSTR* json) {
    return recorded_call({{"call", "WebMessageReceivedEventArgs.get_WebMessageAsJson"}}, *dispatcher_, nullptr,
                         [&] { return copy_to_caller(platform::win32::widen(message_.json), json); });
}

HRESULT WebMessageArgs::TryGetWebMessageAsString(LPWSTR* message) {
    return recorded_call({{"call", "WebMessageReceivedEventArgs.TryGetWebMessageAsString"}}, *dispatcher_, nullptr,
                         [&] {
                             if (message != nullptr) *message = nullptr;
                             if (!message_.text) return E_INVALIDARG;
                             return copy_to_caller(*message_.text, message);
                         });
}

HRESULT NewWindowArgs::get_Uri(LPWSTR* uri) {
    return recorded_call({{"call", "NewWindowRequestedEventArgs.get_Uri"}}, *dispatcher_, nullptr,
                         [&] { return copy_to_caller(uri_, uri); });
}

HRESULT NewWindowArgs::put_Handled(BOOL handled) {
    return recorded_call({{"call", "NewWindowRequestedEventArgs.put_Handled"}, {"value", handled != FALSE}},
                         *dispatcher_, nullptr, [&] {
                             handled_ = handled != FALSE;
                             return S_OK;
                         });
}

HRESULT NavigationCompletedArgs::get_IsSuccess(BOOL* success) {
    return recorded_call({{"call", "NavigationCompletedEventArgs.get_IsSuccess"}}, *dispatcher_, nullptr, [&] {
        if (success == nullptr) return E_POINTER;
        *success = TRUE;
        return S_OK;
    });
}

HRESULT ResourceRequest::get_Uri(LPWSTR* uri) {
    return recorded_call({{"call", "WebResourceRequest.get_Uri"}}, *dispatcher_, nullptr,
                         [&] { return copy_to_caller(uri_, uri); });
}

HRESULT ResourceRequestedArgs::get_Request(wv2::ICoreWebView2WebResourceRequest** request) {
    return recorded_call({{"call", "WebResourceRequestedEventArgs.get_Request"}}, *dispatcher_, nullptr, [&] {
        if (request == nullptr) return E_POINTER;
        *request = ComRef<wv2::ICoreWebView2WebResourceRequest>::share(request_.get()).detach();
        return S_OK;
    });
}

HRESULT ResourceRequestedArgs::put_Response(wv2::ICoreWebView2WebResourceResponse* response) {
    return recorded_call({{"call", "WebResourceRequestedEventArgs.put_Response"}, {"null", response == nullptr}},
                         *dispatcher_, nullptr, [&] {
                             if (response == nullptr) {
                                 response_ = {};
                                 return S_OK;
                             }
                             ComRef<Response> own = Response::recognise(response);
                             if (!own) return E_INVALIDARG;
                             response_ = std::move(own);
                             return S_OK;
                         });
}

}  // namespace engine_double
