#include "uri_filter.hpp"

#include "deskview/glob.hpp"
#include "platform/win32/text.hpp"

namespace engine_double {

bool UriFilter::matches(std::wstring_view uri, int request_context) const {
    const bool kind = context == deskview::webview2::web_resource_context_all || context == request_context;
    // The engine compares addresses as text; the framework's own patterns serve.
    return kind && deskview::glob_match(platform::win32::narrow(pattern), platform::win32::narrow(uri));
}

}  // namespace engine_double
