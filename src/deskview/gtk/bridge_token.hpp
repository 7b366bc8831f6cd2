#pragma once
// The mark of a message sent by the bridge script of a top-level document.
//
// The engine hands the message handler a postMessage from any frame of a page, and tells the
// handler only the page's top document. The bridge script goes into top frames only, so a secret
// that only that script carries tells its messages from those of sub-frames, which the handler
// must not class by the top document's address.

#include <optional>
#include <string>
#include <string_view>

namespace deskview {

// A random secret of this process, made on first use.
[[nodiscard]] const std::string& bridge_token();

// The page's message without the mark, or nothing when it does not carry it.
[[nodiscard]] std::optional<std::string_view> without_bridge_token(std::string_view text);

}  // namespace deskview
