#include "deskview/gtk/page_ui.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "deskview/gtk/context_menu.hpp"
#include "deskview/gtk/print_dialog.hpp"
#include "deskview/gtk/script_dialog.hpp"
#include "deskview/gtk/silent_print.hpp"
#include "deskview/gtk/window_keys.hpp"

namespace deskview {

namespace {

constexpr const char* kOptionsKey = "deskview-page-ui";

const PageUiOptions& options_of(WebKitWebView* view) {
    return *static_cast<const PageUiOptions*>(g_object_get_data(G_OBJECT(view), kOptionsKey));
}

GtkWindow* window_of(WebKitWebView* view) { return GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))); }

void zoom(WebKitWebView* view, double factor) {
    webkit_web_view_set_zoom_level(view, std::clamp(webkit_web_view_get_zoom_level(view) * factor, 0.3, 5.0));
}

// The prints of a view's page asked for and not over yet (the one under way and those waiting for
// it: the engine prints one at a time), and what waits for them all to be over.
struct PrintsPending {
    int count = 0;
    bool active = false;
    std::vector<std::function<void()>> waiting;
};
constexpr const char* kPrintsKey = "deskview-prints";

PrintsPending& prints_of(WebKitWebView* view) {
    auto* prints = static_cast<PrintsPending*>(g_object_get_data(G_OBJECT(view), kPrintsKey));
    if (prints == nullptr) {
        prints = new PrintsPending;
        g_object_set_data_full(G_OBJECT(view), kPrintsKey, prints,
                               [](gpointer data) { delete static_cast<PrintsPending*>(data); });
    }
    return *prints;
}

// The page printed as the installation says: silently, or with the system's dialog over the
// view's window. `over` once it is.
void print_page(WebKitWebView* view, std::function<void()> over) {
    if (const auto& settings = options_of(view).print_settings) {
        if (PrintSettings chosen = settings(); chosen.silent) {
            print_silently(view, chosen, std::move(over));
            return;
        }
    }
    WebKitPrintOperation* operation = webkit_print_operation_new(view);
    ask_to_print(operation, window_of(view), std::move(over));
    g_object_unref(operation);
}

void next_print(WebKitWebView* view) {
    PrintsPending& prints = prints_of(view);
    if (prints.active || prints.count == 0) return;  // the print under way begins the next one
    if (!GTK_IS_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view)))) {
        // Its window is gone: nothing is printed, and every print asked for is over.
        prints.count = 0;
        for (auto& then : std::exchange(prints.waiting, {})) then();
        return;
    }
    prints.active = true;
    g_object_ref(view);
    print_page(view, [view] {
        PrintsPending& done = prints_of(view);
        done.active = false;
        if (--done.count > 0)
            next_print(view);
        else
            for (auto& then : std::exchange(done.waiting, {})) then();
        g_object_unref(view);
    });
}

// A print of the page, from the page's print() or the print key: it counts from now on (the page
// goes on at once, and may close its window before the print has begun: print() then close(), as
// receipts and print previews do), and begins on the loop once the prints before it are over.
void ask_to_print_page(WebKitWebView* view) {
    ++prints_of(view).count;
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            next_print(static_cast<WebKitWebView*>(data));
            return G_SOURCE_REMOVE;
        },
        g_object_ref(view), g_object_unref);
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer) {
    ask_script_dialog(window_of(view), options_of(view).dialog_title, dialog);
    return TRUE;
}

// The page's print(): answered as the print key is (one path for both); the engine's operation
// for the request is not used.
gboolean on_print(WebKitWebView* view, WebKitPrintOperation*, gpointer) {
    ask_to_print_page(view);
    return TRUE;
}

gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
    // Nothing left to show: no menu at all rather than an empty one.
    return trim_context_menu(menu, options_of(view).devtools) ? FALSE : TRUE;
}

gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* view = static_cast<WebKitWebView*>(data);
    switch (key_action(event->keyval, static_cast<GdkModifierType>(event->state), options_of(view).zoom_hotkeys)) {
    case KeyAction::none:
        return FALSE;
    case KeyAction::reload:
        webkit_web_view_reload(view);
        return TRUE;
    case KeyAction::print:
        ask_to_print_page(view);
        return TRUE;
    case KeyAction::zoom_in:
        zoom(view, 1.1);
        return TRUE;
    case KeyAction::zoom_out:
        zoom(view, 1 / 1.1);
        return TRUE;
    case KeyAction::zoom_reset:
        webkit_web_view_set_zoom_level(view, 1.0);
        return TRUE;
    }
    return FALSE;
}

// Connected only for windows declared with zoom keys: Ctrl and the wheel zoom.
gboolean on_scroll(GtkWidget* widget, GdkEventScroll* event, gpointer) {
    if ((event->state & GDK_CONTROL_MASK) == 0) return FALSE;
    auto* view = WEBKIT_WEB_VIEW(widget);
    if (event->direction == GDK_SCROLL_UP || (event->direction == GDK_SCROLL_SMOOTH && event->delta_y < 0))
        zoom(view, 1.1);
    else if (event->direction == GDK_SCROLL_DOWN || (event->direction == GDK_SCROLL_SMOOTH && event->delta_y > 0))
        zoom(view, 1 / 1.1);
    return TRUE;
}

}  // namespace

void attach_page_ui(GtkWindow* window, WebKitWebView* view, const PageUiOptions& options) {
    g_object_set_data_full(G_OBJECT(view), kOptionsKey, new PageUiOptions(options),
                           [](gpointer data) { delete static_cast<PageUiOptions*>(data); });
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
    g_signal_connect(view, "print", G_CALLBACK(on_print), nullptr);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    if (options.zoom_hotkeys) g_signal_connect(view, "scroll-event", G_CALLBACK(on_scroll), nullptr);
    // Ahead of the page: the window's own keys are answered before the web view sees them. The
    // view goes with its window, and the window's handlers with it.
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), view);
}

void after_printing(WebKitWebView* view, std::function<void()> then) {
    PrintsPending& prints = prints_of(view);
    if (prints.count == 0)
        then();
    else
        prints.waiting.push_back(std::move(then));
}

bool failed_nobody(const GError* error) noexcept {
    return error != nullptr &&
           (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
            g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
            g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD));
}

}  // namespace deskview
