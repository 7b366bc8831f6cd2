#pragma once
// Waiting for the engine on the UI thread. Win32 code only.
//
// The engine reports everything (an environment made, a web view ready, a script added) through
// the message loop of the thread that asked. Until the framework's own loop runs, or while a
// hook holds it, the runtime waits for such a report by pumping that loop itself.

#include <chrono>
#include <functional>

namespace deskview::webview2 {

// Dispatches the thread's messages until `done()` holds or `budget` has passed; true when done.
// A quit request met on the way is put back for the loop that owns it, and ends the wait.
[[nodiscard]] bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds budget);

}  // namespace deskview::webview2
