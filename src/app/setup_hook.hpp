#pragma once

#include "deskview/app.hpp"

namespace app_lib {

// Runs once while the application is built, before the toolkit and the engine are initialised:
// starts the back-end's supervision (the start banner, the launch, the readiness wait), so that
// the back-end comes up while the window and the engine do. Returns at once.
void early_setup(deskview::App& app);

// Runs once, once the hidden window is ready: the window joins the start-up, which shows it on the
// back-end's page, or on its explanation of why the back-end is not there, as soon as the wait has
// ended (at once when it already has). Returns at once; the window is always shown in the end.
void setup(deskview::App& app);

}  // namespace app_lib
