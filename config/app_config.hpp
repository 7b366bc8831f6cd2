#pragma once
// Everything the program is, compiled in: identity, its one window, its page permissions.

#include "deskview/context.hpp"

namespace app_config {

[[nodiscard]] deskview::AppIdentity app_identity();
[[nodiscard]] deskview::WindowSpec main_window();
[[nodiscard]] deskview::PermissionGrant permission_grant();

// The whole context the application is built from: the three above, the base address of
// application pages, an empty page table and the window icon.
[[nodiscard]] deskview::Context generate_context();

}  // namespace app_config
