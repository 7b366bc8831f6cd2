#pragma once
// The keys a window answers itself, before its page sees them.

#include <gdk/gdk.h>

namespace deskview {

enum class KeyAction {
    none,  // the page's
    reload,
    print,
    zoom_in,
    zoom_out,
    zoom_reset,
    // Going back or forward in the window's history: it could leave the application's page (the
    // window's first document is a blank page), so the key does nothing.
    ignore,
};

// What pressing `keyval` with the modifiers in `state` does; the zoom keys only when
// `zoom_hotkeys` (otherwise they are the page's).
[[nodiscard]] KeyAction key_action(guint keyval, GdkModifierType state, bool zoom_hotkeys) noexcept;

}  // namespace deskview
