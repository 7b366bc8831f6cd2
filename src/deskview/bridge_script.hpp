#pragma once

#include <string>

namespace deskview {

// The page side of the bridge: defines window.__DESKVIEW__.core.invoke(cmd, args), which returns
// a Promise resolved with the command's result or rejected with its error value. Runs first in
// every main-frame document.
[[nodiscard]] std::string bridge_script();

// The name of the message channel the page posts to (window.webkit.messageHandlers.<name>).
inline constexpr const char* kMessageChannel = "deskview";

}  // namespace deskview
