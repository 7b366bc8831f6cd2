/*
 * Maps a key press to a window action without keeping any state: each key names the modifiers it
 * accepts, and any other combination is left to the page.
 */
#include "deskview/gtk/window_keys.hpp"

#include <gdk/gdkkeysyms.h>

namespace deskview {

KeyAction key_action(guint keyval, GdkModifierType state, bool zoom_hotkeys) noexcept {
    // Drops Caps Lock, Num Lock and mouse button bits, which would otherwise make the equality
    // tests below fail.
    const guint modifiers = state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK);
    const bool ctrl = modifiers == GDK_CONTROL_MASK;
    // Ctrl with or without Shift: '+' is Shift+'=' on most layouts.
    const bool ctrl_any_shift = (modifiers & ~GDK_SHIFT_MASK) == GDK_CONTROL_MASK;
    switch (keyval) {
    case GDK_KEY_F5:
        // Ctrl and Shift are accepted here too; only Alt or Super leaves F5 to the page.
        return (modifiers & (GDK_MOD1_MASK | GDK_SUPER_MASK)) == 0 ? KeyAction::reload : KeyAction::none;
    case GDK_KEY_r:
    // Shift or Caps Lock turns the key value into the capital.
    case GDK_KEY_R:
        return ctrl_any_shift ? KeyAction::reload : KeyAction::none;
    case GDK_KEY_p:
    case GDK_KEY_P:
        return ctrl ? KeyAction::print : KeyAction::none;
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
        return zoom_hotkeys && ctrl_any_shift ? KeyAction::zoom_in : KeyAction::none;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract:
        return zoom_hotkeys && ctrl_any_shift ? KeyAction::zoom_out : KeyAction::none;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
        return zoom_hotkeys && ctrl ? KeyAction::zoom_reset : KeyAction::none;
    default:
        return KeyAction::none;
    }
}

}  // namespace deskview
