#include "app/navigation_policy.hpp"

#include <algorithm>

#include "app/backend.hpp"
#include "app/log.hpp"
#include "app/supervisor.hpp"
#include "deskview/url_origin.hpp"

namespace app_lib {

namespace {

// Addresses are logged as the page asked for them, up to a length that keeps a data: address
// from filling the log.
constexpr std::size_t kLoggedAddressBytes = 300;
// A page that keeps asking for new addresses is logged this many times, then no more.
constexpr std::size_t kRefusalsLogged = 100;

std::string shortened(std::string_view url) {
    if (url.size() <= kLoggedAddressBytes) return std::string(url);
    std::size_t end = kLoggedAddressBytes;
    // Never in the middle of a UTF-8 character.
    while (end > 0 && (static_cast<unsigned char>(url[end]) & 0xC0) == 0x80) --end;
    return std::string(url.substr(0, end)) + "…";
}

}  // namespace

NavigationPolicy::NavigationPolicy(std::uint16_t port)
    : backend_origins_{deskview::origin_of(page_address(port)), deskview::origin_of(health_address(port))} {}

bool NavigationPolicy::operator()(deskview::App& app, deskview::Window&, std::string_view url) {
    // A document carried in its own address, written by the page itself: it comes from no other
    // server. The engines never let a page put one in the main frame; in a sub-frame (which
    // WebKitGTK asks about too) it is the page's own business.
    if (url.starts_with("data:")) return true;
    const std::string origin = deskview::origin_of(url);
    if (std::find(backend_origins_.begin(), backend_origins_.end(), origin) != backend_origins_.end())
        return app.state<Supervisor>().may_load_backend_page();
    refused(url);
    return false;
}

void NavigationPolicy::refused(std::string_view url) {
    if (refused_.size() >= kRefusalsLogged) return;
    std::string shown = shortened(url);
    if (!refused_.insert(shown).second) return;
    log::warn("窗口不会离开应用，已阻止打开: {}", shown);
    if (refused_.size() == kRefusalsLogged)
        log::warn("窗口已阻止 {} 个应用之外的地址，此后不再逐一记录", kRefusalsLogged);
}

}  // namespace app_lib
