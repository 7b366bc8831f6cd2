#include "environment.hpp"

#include <commctrl.h>

#include <cstdint>
#include <functional>
#include <string>

#include "call.hpp"
#include "control.hpp"
#include "controller.hpp"
#include "event_args.hpp"
#include "print_settings.hpp"
#include "response.hpp"

namespace engine_double {
namespace {

std::wstring window_title(HWND window) {
    wchar_t title[512];
    const int length = ::GetWindowTextW(window, title, static_cast<int>(std::size(title)));
    return std::wstring(title, static_cast<size_t>(length > 0 ? length : 0));
}

// A web view on its way, answered once: when its time has come, or with E_ABORT from inside
// DestroyWindow when its window goes first (the engine watches the parent window meanwhile).
class PendingController : public std::enable_shared_from_this<PendingController> {
public:
    using Finish = std::function<void(HRESULT forced)>;
    PendingController(HWND parent, Finish finish) : parent_(parent), finish_(std::move(finish)) {}

    void watch_parent() {
        holder_ = new std::shared_ptr<PendingController>(shared_from_this());
        if (!::SetWindowSubclass(parent_, &parent_message, kSubclassId, reinterpret_cast<DWORD_PTR>(holder_))) {
            delete std::exchange(holder_, nullptr);
        }
    }
    // S_OK: made as usual; a failure: ended with it.
    void answer(HRESULT forced) {
        if (std::exchange(answered_, true)) return;
        stop_watching();
        finish_(forced);
    }

private:
    static constexpr UINT_PTR kSubclassId = 0x57565632;
    static LRESULT CALLBACK parent_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                           DWORD_PTR data) {
        // Copied first: the answer stops the watch, which frees the holder.
        const std::shared_ptr<PendingController> self = *reinterpret_cast<std::shared_ptr<PendingController>*>(data);
        if (message == WM_DESTROY) self->answer(E_ABORT);
        return ::DefSubclassProc(window, message, wparam, lparam);
    }
    void stop_watching() {
        if (holder_ == nullptr) return;
        ::RemoveWindowSubclass(parent_, &parent_message, kSubclassId);
        delete std::exchange(holder_, nullptr);
    }

    HWND parent_;
    Finish finish_;
    std::shared_ptr<PendingController>* holder_ = nullptr;
    bool answered_ = false;
};

}  // namespace

Environment::Environment(std::shared_ptr<Dispatcher> dispatcher, std::filesystem::path user_data_folder)
    : dispatcher_(std::move(dispatcher)),
      engine_(std::make_shared<EngineState>(dispatcher_, std::move(user_data_folder))) {
    // The browser process may outlive the handlers' owner; it tells only a living environment.
    engine_->on_exit = [this](wv2::BrowserProcessExitKind kind) { raise_browser_exited(kind); };
}

Environment::~Environment() { engine_->on_exit = nullptr; }

HRESULT Environment::QueryInterface(REFIID wanted, void** out) {
    if (out == nullptr) return E_POINTER;
    const bool any_version = IsEqualIID(wanted, wv2::ICoreWebView2Environment::iid) ||
                             (!old_environment() && (IsEqualIID(wanted, wv2::kEnvironment2Iid) ||
                                                     IsEqualIID(wanted, wv2::kEnvironment3Iid) ||
                                                     IsEqualIID(wanted, wv2::kEnvironment4Iid)));
    const bool fifth = !old_environment() && IsEqualIID(wanted, wv2::ICoreWebView2Environment5::iid);
    if (any_version || fifth) {
        *out = static_cast<wv2::ICoreWebView2Environment6*>(this);
        AddRef();
        return S_OK;
    }
    if ((old_environment() || no_print_api()) && (IsEqualIID(wanted, wv2::ICoreWebView2Environment5::iid) ||
                                                  IsEqualIID(wanted, wv2::ICoreWebView2Environment6::iid))) {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    return ComObject::QueryInterface(wanted, out);
}

HRESULT Environment::add_BrowserProcessExited(wv2::ICoreWebView2BrowserProcessExitedEventHandler* handler,
                                              EventRegistrationToken* token) {
    return recorded_call({{"call", "add_BrowserProcessExited"}}, *dispatcher_, nullptr, [&](Json& line) {
        const HRESULT added = exit_handlers_.add(handler, token);
        if (SUCCEEDED(added)) line["token"] = token->value;
        return added;
    });
}

HRESULT Environment::remove_BrowserProcessExited(EventRegistrationToken token) {
    return recorded_call({{"call", "remove_BrowserProcessExited"}, {"token", token.value}}, *dispatcher_, nullptr,
                         [&](Json& line) {
                             line["found"] = exit_handlers_.remove(token);
                             return S_OK;
                         });
}

void Environment::raise_browser_exited(wv2::BrowserProcessExitKind kind) {
    const auto handlers = exit_handlers_.snapshot();
    record({{"event", "browser_process_exited"}, {"kind", static_cast<int>(kind)}, {"handlers", handlers.size()}});
    const ComRef<Environment> keep = ComRef<Environment>::share(this);
    const auto args = make_object<BrowserProcessExitedArgs>(dispatcher_, kind, static_cast<UINT32>(::GetCurrentProcessId()));
    for (const auto& handler : handlers) handler->Invoke(this, args.get());
}

HRESULT Environment::CreateCoreWebView2Controller(
    HWND parent, wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
    const bool is_window = parent != nullptr && ::IsWindow(parent);
    Json line{{"call", "CreateController"},
              {"parent_title", is_window ? Json(utf8(window_title(parent))) : Json(nullptr)},
              {"parent_hwnd", reinterpret_cast<std::uintptr_t>(parent)}};
    return recorded_call(std::move(line), *dispatcher_, nullptr, [&] {
        if (!is_window || handler == nullptr) return E_INVALIDARG;
        if (engine_->browser_gone) return kClosed;
        auto pending = std::make_shared<PendingController>(
            parent, [self = ComRef<Environment>::share(this),
                     handler = ComRef<wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::share(handler),
                     parent](HRESULT forced) {
                HRESULT result = forced;
                ComRef<Controller> controller;
                if (FAILED(result)) {
                    // given up: the window went
                } else if (injected_failure() == Failure::controller) {
                    result = E_FAIL;
                } else if (const HRESULT admitted = self->engine_->admit_web_view(); FAILED(admitted)) {
                    // The data folder is another browser process's: the engine says so here,
                    // through the completion, not from the call.
                    result = admitted;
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
        if (const unsigned delay = controller_delay_ms(); delay > 0) {
            pending->watch_parent();
            auto timer = std::make_shared<UINT_PTR>(0);
            *timer = dispatcher_->start_timer(delay, [dispatcher = dispatcher_, timer, pending] {
                dispatcher->stop_timer(*timer);
                pending->answer(S_OK);
            });
        } else {
            dispatcher_->post([pending] { pending->answer(S_OK); });
        }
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

HRESULT Environment::CreatePrintSettings(wv2::ICoreWebView2PrintSettings** settings) {
    return recorded_call({{"call", "CreatePrintSettings"}}, *dispatcher_, nullptr, [&] {
        if (settings == nullptr) return E_POINTER;
        auto made = make_object<PrintSettings>();
        *settings = static_cast<wv2::ICoreWebView2PrintSettings*>(made.detach());
        return S_OK;
    });
}

}  // namespace engine_double
