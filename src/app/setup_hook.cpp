#include "app/setup_hook.hpp"

#include "app/supervisor.hpp"

namespace app_lib {

void setup(deskview::App& app) { app.state<Supervisor>().start(app); }

}  // namespace app_lib
