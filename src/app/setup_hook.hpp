#pragma once

#include "deskview/app.hpp"

namespace app_lib {

// Runs once, once the hidden window is ready: starts the back-end's supervision, which waits for
// it and then shows the window on the back-end's page, or its explanation of why the back-end is
// not there. Returns at once; the window is always shown in the end.
void setup(deskview::App& app);

}  // namespace app_lib
