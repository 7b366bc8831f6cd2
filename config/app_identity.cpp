/*
 * Returns a fresh identity value on each call; generate_context stores it as the context's
 * identity.
 */
#include "app_config.hpp"

namespace app_config {

deskview::AppIdentity app_identity() {
    return {
        .product_name = "MarbeckInventory",
        .version = {APP_VERSION_MAJOR, APP_VERSION_MINOR, APP_VERSION_PATCH},
        .identifier = "com.marbeck.inventory",
        .description = "苒垣智能 · 进销存管理系统",
    };
}

}  // namespace app_config
