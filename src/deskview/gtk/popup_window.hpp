#pragma once
// A window a page opens with window.open: ours, owned by the window of the page that opened it
// (kept above it, centred on it, closed with it), titled by its page, on the same engine session
// as its opener (cookies and storage shared, window.opener working). Its page may close it
// (window.close()), print and ask its dialogs; every address it is to show, the first included,
// passes the same navigation policy as its owner's, and one the policy refuses opens nothing.
// Its page shares its opener's scripts and message channel (the engine gives a related view its
// opener's), so its owner refuses every page message while it is open.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string_view>

#include "deskview/gtk/page_ui.hpp"

namespace deskview {

struct PopupRules {
    // Whether a pop-up may show `url`; asked on the loop.
    std::function<bool(std::string_view url)> allow;
    PageUiOptions page_ui;
    GdkPixbuf* icon = nullptr;  // not owned; outlives the pop-ups
};

// Answers the engine's "create" of `opener`, shown in `owner`: the web view of a new pop-up when
// `rules` allow the address asked for, else null (the page's window.open returns null).
[[nodiscard]] GtkWidget* open_popup(GtkWindow* owner, WebKitWebView* opener, WebKitNavigationAction* action,
                                    std::shared_ptr<const PopupRules> rules);

// Whether `window` is `owner` or a pop-up of it (at any depth).
[[nodiscard]] bool owned_by(GtkWindow* window, GtkWindow* owner);

}  // namespace deskview
