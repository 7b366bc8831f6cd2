#pragma once
// What a web view's page may ask of the window it is in, answered the same way in every window of
// ours (the declared ones and their pop-ups): its dialogs, printing, its context menu and the
// window's keys.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "deskview/print_settings.hpp"

namespace deskview {

struct PageUiOptions {
    // Titles the page's dialogs.
    std::string dialog_title;
    bool devtools = false;
    bool zoom_hotkeys = false;
    // How pages print (asked at each print); unset: with the system's dialog.
    std::function<PrintSettings()> print_settings;
};

// Connects the page's dialogs, printing and context menu of `view`, and the keys of `window`, the
// window holding it. Both must be alive until `window` is destroyed, which ends it all.
void attach_page_ui(GtkWindow* window, WebKitWebView* view, const PageUiOptions& options);

// Calls `then` once no print of `view`'s page is under way: at once, or when the last one is over
// (its dialog answered, and what was chosen printed). A window waits with it before it closes.
void after_printing(WebKitWebView* view, std::function<void()> then);

// Whether a load that ended with `error` failed nobody: one replaced by another, or turned away
// by our own policy (a refused address, a notice's button, a download). The engine shows nothing
// for it either.
[[nodiscard]] bool failed_nobody(const GError* error) noexcept;

}  // namespace deskview
