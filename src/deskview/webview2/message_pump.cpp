#include "deskview/webview2/message_pump.hpp"

#include <windows.h>

namespace deskview::webview2 {

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds budget) {
    const auto deadline = std::chrono::steady_clock::now() + budget;
    while (!done()) {
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                ::PostQuitMessage(static_cast<int>(message.wParam));
                return done();
            }
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
            if (done()) return true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return done();
        // Rounded up: a wait cut to whole milliseconds downwards would give up before the budget.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        ::MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(left.count()), QS_ALLINPUT,
                                      MWMO_INPUTAVAILABLE);
    }
    return true;
}

}  // namespace deskview::webview2
