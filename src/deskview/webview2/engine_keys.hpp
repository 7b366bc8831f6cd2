#pragma once
// The engine's own keys that the window turns off, so that a window means the same on both
// runtimes: going back or forward in the page's history (the other runtime binds no key to it),
// the engine's find bar, its save-page dialog and caret browsing. Reload (F5, Ctrl+R) stays the
// engine's, and so does print (Ctrl+P) unless the window prints silently (page_printing.hpp); the zoom keys and the developer tools follow the declaration through
// the engine's own settings; editing keys (Ctrl+C, Ctrl+V, ...) and everything else are the page's.
// Win32 code only.

#include <windows.h>

namespace deskview::webview2 {

struct KeyChord {
    UINT key = 0;  // the virtual key
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
};

// Whether the window turns the engine's own action for `chord` off. The key still goes on to the
// page, so a page's own Ctrl+S or Ctrl+F runs as it does on the other runtime. Only a runtime too
// old to turn one key's action off (no IsBrowserAcceleratorKeyEnabled) has the key stopped
// altogether, and there the page does not see it either.
[[nodiscard]] bool engine_key_turned_off(const KeyChord& chord) noexcept;

// Whether `chord` is Alt+F4, which closes the window it is pressed in. Pressed in the page, the
// key goes to the engine's own window and the engine raises only its key event: the window hears
// nothing of it (WebView2Feedback #4477), so the window passes it on itself.
[[nodiscard]] bool closes_window(const KeyChord& chord) noexcept;

// Whether `chord` is Ctrl+P, the engine's print.
[[nodiscard]] bool prints_page(const KeyChord& chord) noexcept;

// The chord of a key the engine reports as pressed with the window message's `lparam`: Ctrl and
// Shift as this thread's keyboard state has them now (the engine asks while the key's message is
// being handled), Alt from the message itself as well.
[[nodiscard]] KeyChord chord_of(UINT key, INT lparam) noexcept;

}  // namespace deskview::webview2
