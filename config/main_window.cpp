#include "app_config.hpp"

namespace app_config {

// Created hidden on a blank page: the set-up hook sends it to the back-end's page and shows it
// once the back-end answers, or shows it blank when it does not.
deskview::WindowSpec main_window() {
    deskview::WindowSpec window;
    window.label = "main";
    window.url = "index.html";
    window.title = "苒垣智能 · 进销存管理系统";
    window.inner_size = {1400, 900};
    window.min_inner_size = deskview::Size{1024, 700};
    window.max_inner_size = std::nullopt;
    window.center = true;
    window.visible = false;
    // Users expect the window back where they left it; the declared size and centring are the
    // first start's.
    window.remember_placement = true;
    return window;
}

}  // namespace app_config
