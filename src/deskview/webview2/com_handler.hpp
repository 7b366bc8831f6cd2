#pragma once
// Handlers the engine calls back, made from a C++ function. Win32 code only.

#include <unknwn.h>

#include <atomic>
#include <functional>
#include <utility>

#include "deskview/webview2/com_ptr.hpp"

namespace deskview::webview2 {

// One COM object implementing `Interface` (an engine handler with a single Invoke(Args...)) by
// calling `function`. The engine holds references of its own, so the object lives until the last
// one is released. The function runs on the UI thread, from the message loop; an exception
// leaving it would cross into the engine, so it answers E_UNEXPECTED instead.
template <class Interface, class... Args>
class Handler final : public Interface {
public:
    explicit Handler(std::function<HRESULT(Args...)> function) : function_(std::move(function)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID requested, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (IsEqualIID(requested, IID_IUnknown) || IsEqualIID(requested, Interface::iid)) {
            AddRef();
            *object = static_cast<Interface*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
        try {
            return function_(args...);
        } catch (...) {
            return E_UNEXPECTED;
        }
    }

private:
    ~Handler() = default;
    std::function<HRESULT(Args...)> function_;
    std::atomic<ULONG> references_{1};
};

// The handler type of an interface, read off its Invoke.
template <class Interface, class Method = decltype(&Interface::Invoke)>
struct HandlerOf;
template <class Interface, class... Args>
struct HandlerOf<Interface, HRESULT (Interface::*)(Args...)> {
    using type = Handler<Interface, Args...>;
    using Function = std::function<HRESULT(Args...)>;
};

// A new handler object, owned by the caller's ComPtr until it is handed to the engine.
template <class Interface>
[[nodiscard]] ComPtr<Interface> make_handler(typename HandlerOf<Interface>::Function function) {
    return ComPtr<Interface>::adopt(new typename HandlerOf<Interface>::type(std::move(function)));
}

}  // namespace deskview::webview2
