#include "app_config.hpp"

namespace app_config {

// Nothing is granted: no page may use a facility, and the program's own commands answer only
// pages the framework serves itself, of which the program has none. The back-end's page is
// foreign and reaches nothing native.
deskview::PermissionGrant permission_grant() { return {}; }

}  // namespace app_config
