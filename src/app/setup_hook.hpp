#pragma once

#include "deskview/app.hpp"

namespace app_lib {

// Runs once, after the hidden window exists: starts the back-end, waits for it to be ready,
// then shows the window on the back-end's page, or blank when the back-end is not there. Always
// ends with a visible window.
void setup(deskview::App& app);

}  // namespace app_lib
