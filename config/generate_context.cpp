#include "app_config.hpp"

#include "app_icon_resource.hpp"

namespace app_config {

deskview::Context generate_context() {
    deskview::Context context;
    context.identity = app_identity();
    context.windows = {main_window()};
    context.page_base = "about:blank";
    context.pages = {};
    context.grant = permission_grant();
    context.window_icon_resource = kAppIconResource;
    // The users read Chinese whatever language their system is set to.
    context.language = "zh-CN";
    return context;
}

}  // namespace app_config
