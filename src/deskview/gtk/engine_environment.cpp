#include "deskview/engine_environment.hpp"

#include <glib.h>

namespace deskview {

void prepare_engine_environment() {
    // The web views draw without the GPU, so the engine's DMA-BUF renderer has nothing to offer,
    // and setting it up (a graphics stack probed while the context is made) delays the first
    // page. Its documented switch; one the user set stays as it is.
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    // Our own GLib messages pass through the logger's level filter, but the engine's helper
    // processes log with GLib's default writer into the standard output they inherit: this
    // variable would let their debug lines through there. Nothing below info is logged anywhere.
    g_unsetenv("G_MESSAGES_DEBUG");
}

}  // namespace deskview
