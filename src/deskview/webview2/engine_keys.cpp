#include "deskview/webview2/engine_keys.hpp"

namespace deskview::webview2 {

bool engine_key_turned_off(const KeyChord& chord) noexcept {
    const bool plain = !chord.ctrl && !chord.shift && !chord.alt;
    const bool ctrl_only = chord.ctrl && !chord.shift && !chord.alt;
    const bool ctrl_any_shift = chord.ctrl && !chord.alt;
    const bool alt_only = chord.alt && !chord.ctrl && !chord.shift;
    switch (chord.key) {
    case VK_BROWSER_BACK:
    case VK_BROWSER_FORWARD:
        return true;
    case VK_LEFT:
    case VK_RIGHT:
        return alt_only;  // back, forward
    case 'F':
        return ctrl_only;  // find
    case 'G':
        return ctrl_any_shift;  // find next, previous
    case VK_F3:
        return !chord.ctrl && !chord.alt;  // find next, previous
    case 'S':
        return ctrl_only;  // save the page
    case VK_F7:
        return plain;  // caret browsing, which asks first
    default:
        return false;
    }
}

bool closes_window(const KeyChord& chord) noexcept {
    // With or without Shift, as the system's own handling of the key; Ctrl+Alt is AltGr on many
    // layouts, and no close.
    return chord.key == VK_F4 && chord.alt && !chord.ctrl;
}

bool prints_page(const KeyChord& chord) noexcept { return chord.key == 'P' && chord.ctrl && !chord.shift && !chord.alt; }

KeyChord chord_of(UINT key, INT lparam) noexcept {
    const auto held = [](int modifier) { return (::GetKeyState(modifier) & 0x8000) != 0; };
    constexpr INT kAltDown = 1 << 29;  // the message's context code
    return {key, held(VK_CONTROL), held(VK_SHIFT), held(VK_MENU) || (lparam & kAltDown) != 0};
}

}  // namespace deskview::webview2
