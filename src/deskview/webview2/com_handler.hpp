#pragma once
// Handlers the engine calls back, made from a C++ function. Win32 code only.

#include <functional>
#include <utility>

#include "deskview/webview2/com.hpp"

namespace deskview::webview2 {

// One COM object implementing `Interface` (an engine handler with a single Invoke(Args...)) by
// calling `function`. The engine holds references of its own, so the object lives until the last
// one is released. The function runs on the UI thread, from the message loop; an exception
// leaving it would cross into the engine, so it answers E_UNEXPECTED instead.
template <class Interface, class... Args>
class Handler final : public ComObject<Interface> {
public:
    explicit Handler(std::function<HRESULT(Args...)> function) : function_(std::move(function)) {}

    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
        try {
            return function_(args...);
        } catch (...) {
            return E_UNEXPECTED;
        }
    }

private:
    std::function<HRESULT(Args...)> function_;
};

// The handler type of an interface, read off its Invoke.
template <class Interface, class Method = decltype(&Interface::Invoke)>
struct HandlerOf;
template <class Interface, class... Args>
struct HandlerOf<Interface, HRESULT (Interface::*)(Args...)> {
    using type = Handler<Interface, Args...>;
    using Function = std::function<HRESULT(Args...)>;
};

// A new handler object, owned by the caller's reference until it is handed to the engine.
template <class Interface>
[[nodiscard]] ComRef<Interface> make_handler(typename HandlerOf<Interface>::Function function) {
    return ComRef<Interface>::adopt(new typename HandlerOf<Interface>::type(std::move(function)));
}

}  // namespace deskview::webview2
