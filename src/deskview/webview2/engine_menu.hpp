#pragma once
// The engine's context menu, trimmed as the other runtime trims its own: no entry that opens
// something in a new window (a link elsewhere goes nowhere, and the application has only its own
// windows), "Inspect" only with the developer tools, and no separator left with nothing to
// separate. A runtime without the menu event keeps the engine's whole menu. Win32 code only.

#include <string_view>

#include "deskview/webview2/webview2_interfaces.hpp"

namespace deskview::webview2 {

// Whether the engine's entry named `name` (its name in every language) stays.
[[nodiscard]] bool engine_menu_entry_wanted(std::wstring_view name, bool devtools) noexcept;

// Trims every context menu of `view` from now on: the dropped entries are taken out of the menu
// the engine is about to show; with nothing left, none is shown.
void trim_context_menus(ICoreWebView2* view, bool devtools);

}  // namespace deskview::webview2
