#include "deskview/context.hpp"

#include <fmt/format.h>

namespace deskview {

std::string to_string(const Version& version) {
    return fmt::format("{}.{}.{}", version.major, version.minor, version.patch);
}

std::string dialog_title(const WindowSpec& declaration, const AppIdentity& identity) {
    if (!declaration.title.empty()) return declaration.title;
    return identity.description.empty() ? identity.product_name : identity.description;
}

bool devtools_enabled(const WindowSpec& window) noexcept {
#ifdef NDEBUG
    return window.devtools.value_or(false);
#else
    return window.devtools.value_or(true);
#endif
}

std::string resolve_start_url(const Context& context, const WindowSpec& window) {
    const std::string& url = window.url;
    if (url.find("://") != std::string::npos || url.starts_with("about:")) return url;
    if (url.empty() || url == "index.html") return context.page_base;
    // Only a hierarchical base can take a relative page; "about:blank" has nothing below it.
    if (context.page_base.ends_with('/')) return context.page_base + url;
    return context.page_base;
}

}  // namespace deskview
