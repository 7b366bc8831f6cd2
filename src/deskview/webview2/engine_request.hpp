#pragma once
// Asking the engine to make something, and waiting for it. Win32 code only.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "deskview/webview2/com.hpp"
#include "deskview/webview2/com_handler.hpp"
#include "deskview/webview2/message_pump.hpp"
#include "platform/result.hpp"

namespace deskview::webview2 {

// "<what>: <the system's text> (0x8007xxxx)", for an engine call that failed with `result`.
[[nodiscard]] std::string engine_failure(std::string_view what, HRESULT result);

// Starts a request with `start`, whose completion handler (`Handler`) reports (HRESULT, T*)
// through the message loop, and pumps the loop for at most `budget` until it does. `what` names
// the request in the error ("创建环境"), which is in the user's words.
template <class Handler, class T>
[[nodiscard]] platform::Result<ComRef<T>, std::string> await_created(const std::function<HRESULT(Handler*)>& start,
                                                                   std::string_view what,
                                                                   std::chrono::milliseconds budget) {
    // Shared with the handler: the engine may still answer after we have stopped waiting.
    struct Outcome {
        bool answered = false;
        HRESULT result = E_FAIL;
        ComRef<T> created;
    };
    auto outcome = std::make_shared<Outcome>();
    auto handler = make_handler<Handler>([outcome](HRESULT result, T* created) -> HRESULT {
        outcome->answered = true;
        outcome->result = result;
        outcome->created = ComRef<T>::share(created);
        return S_OK;
    });
    const std::string failed = fmt::format("WebView2 运行时{}失败", what);
    if (const HRESULT started = start(handler.get()); FAILED(started)) return engine_failure(failed, started);
    if (!pump_until([&] { return outcome->answered; }, budget))
        return fmt::format("WebView2 运行时在 {} 秒内没有{}", budget.count() / 1000, what);
    if (FAILED(outcome->result)) return engine_failure(failed, outcome->result);
    if (!outcome->created) return failed + ": 没有返回对象";
    return std::move(outcome->created);
}

}  // namespace deskview::webview2
