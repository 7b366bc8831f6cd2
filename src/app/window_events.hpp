#pragma once

#include "deskview/app.hpp"

namespace app_lib {

// On a close request, ends the back-end's process tree and closes its job; the window then
// closes as usual. Every other window event is ignored.
void on_window_event(deskview::App& app, deskview::Window& window, const deskview::WindowEvent& event);

}  // namespace app_lib
