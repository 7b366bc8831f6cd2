#include "deskview/url_origin.hpp"

#include <algorithm>
#include <cctype>

namespace deskview {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool valid_scheme(std::string_view scheme) {
    return !scheme.empty() && std::isalpha(static_cast<unsigned char>(scheme.front())) &&
           std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
               return std::isalnum(c) || c == '+' || c == '-' || c == '.';
           });
}

bool valid_port(std::string_view port) {
    return !port.empty() && port.size() <= 5 &&
           std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); });
}

}  // namespace

std::string origin_of(std::string_view url) {
    constexpr std::string_view kBlob = "blob:";
    if (url.size() > kBlob.size() && lower(url.substr(0, kBlob.size())) == kBlob) url.remove_prefix(kBlob.size());

    const auto colon = url.find("://");
    if (colon == std::string_view::npos || !valid_scheme(url.substr(0, colon))) return {};
    const std::string_view rest = url.substr(colon + 3);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

    std::string_view host = authority;
    std::string_view port;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return {};
        host = authority.substr(0, close + 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (!after.starts_with(':')) return {};
            port = after.substr(1);
        }
    } else if (const auto sep = authority.rfind(':'); sep != std::string_view::npos) {
        host = authority.substr(0, sep);
        port = authority.substr(sep + 1);
    }
    if (host.empty() || (!port.empty() && !valid_port(port)) || (port.empty() && authority.ends_with(':'))) return {};
    std::string origin = lower(url.substr(0, colon));
    origin.append("://").append(lower(host));
    if (!port.empty()) origin.append(":").append(port);
    return origin;
}

}  // namespace deskview
