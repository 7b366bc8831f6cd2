#pragma once
// The keys a window answers itself, before its page sees them. The engine binds no key of its own to
// going back or forward (Alt+Left, Backspace and the Back key reach the page), so none is needed here.

#include <gdk/gdk.h>

namespace deskview {

enum class KeyAction {
    none,  // the page's
    reload,
    print,
    zoom_in,
    zoom_out,
    zoom_reset,
};

// What pressing `keyval` with the modifiers in `state` does; the zoom keys only when
// `zoom_hotkeys` (otherwise they are the page's).
[[nodiscard]] KeyAction key_action(guint keyval, GdkModifierType state, bool zoom_hotkeys) noexcept;

}  // namespace deskview
