#pragma once

#include <string>
#include <string_view>

namespace deskview {

// The page side of the bridge: defines window.__DESKVIEW__.core.invoke(cmd, args), which returns
// a Promise resolved with the command's result or rejected with its error value. Runs first in
// every main-frame document.
//
// `transport` is the runtime's part: a JavaScript expression, evaluated once in the page, whose
// value is a function taking the message text and returning a Promise of the reply text, or
// null when the page has no way to reach the native side.
[[nodiscard]] std::string bridge_script(std::string_view transport);

// The name of the message channel pages post to, on every runtime.
inline constexpr std::string_view kMessageChannel = "deskview";

}  // namespace deskview
