#pragma once
// Which documents the window may load: the back-end's pages, while what serves them is ours, and
// nothing from anywhere else. The window is the back-end's; it never leaves for another site, a
// mail program's address or a page of another local program.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "deskview/app.hpp"

namespace app_lib {

class NavigationPolicy {
public:
    explicit NavigationPolicy(std::uint16_t port);

    // The framework's navigation policy (deskview::NavigationPolicy).
    bool operator()(deskview::App& app, deskview::Window& window, std::string_view url);

private:
    // Logs the refusal of `url` the first time it is refused.
    void refused(std::string_view url);

    std::vector<std::string> backend_origins_;
    std::set<std::string> refused_;
};

}  // namespace app_lib
