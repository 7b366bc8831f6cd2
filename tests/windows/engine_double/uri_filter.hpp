#pragma once
// The engine's web resource filters: a URI pattern where '*' stands for any run of characters
// (none included), and the kind of resource it is for.

#include <string>
#include <string_view>

#include "deskview/webview2/webview2_interfaces.hpp"

namespace engine_double {

// Resource context of a top-level document, the only kind of request the double makes.
inline constexpr int kDocumentContext = 1;

struct UriFilter {
    std::wstring pattern;
    int context = deskview::webview2::web_resource_context_all;

    // Whether a request for a resource of kind `context` at `uri` is one this filter asks for.
    [[nodiscard]] bool matches(std::wstring_view uri, int context) const;
};

}  // namespace engine_double
