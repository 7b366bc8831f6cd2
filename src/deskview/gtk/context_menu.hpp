#pragma once
// The page's context menu, without the entries that would do nothing in this window or take the
// page out of it.

#include <webkit2/webkit2.h>

namespace deskview {

// Whether the engine's entry for `action` stays: never those that open something in a new window
// (the application has only its own windows) or open a link in place of the page (the link itself
// does that, and a link elsewhere goes nowhere); "Inspect" only with the developer tools. Back and
// forward stay: the window's history holds only pages it was allowed to show.
[[nodiscard]] bool keeps_menu_action(WebKitContextMenuAction action, bool devtools) noexcept;

// Removes from `menu` the entries keeps_menu_action() drops, and separators left leading,
// trailing or doubled. True when anything is left to show.
bool trim_context_menu(WebKitContextMenu* menu, bool devtools);

}  // namespace deskview
