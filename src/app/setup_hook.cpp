#include "app/setup_hook.hpp"

#include "app/supervisor.hpp"

namespace app_lib {

void early_setup(deskview::App& app) { app.state<Supervisor>().start(app); }

void setup(deskview::App& app) { app.state<Supervisor>().windows_ready(); }

}  // namespace app_lib
