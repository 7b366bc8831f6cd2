#include "deskview/gtk/page_ui.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "deskview/gtk/context_menu.hpp"
#include "deskview/gtk/print_dialog.hpp"
#include "deskview/gtk/script_dialog.hpp"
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

// The prints of a view's page asked for and not over yet, and what waits for them to be.
struct PrintsPending {
    int count = 0;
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

void print_over(WebKitWebView* view) {
    PrintsPending& prints = prints_of(view);
    if (--prints.count > 0) return;
    for (auto& then : std::exchange(prints.waiting, {})) then();
}

// The system's print dialog over the view's window, then the view's page printed as chosen; the
// print was counted as begun by the caller, and is over when the dialog says so.
void ask_to_print_page(WebKitWebView* view) {
    WebKitPrintOperation* operation = webkit_print_operation_new(view);
    g_object_ref(view);
    ask_to_print(operation, window_of(view), [view] {
        print_over(view);
        g_object_unref(view);
    });
    g_object_unref(operation);
}

void print_with_dialog(WebKitWebView* view) {
    ++prints_of(view).count;
    ask_to_print_page(view);
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer) {
    ask_script_dialog(window_of(view), options_of(view).dialog_title, dialog);
    return TRUE;
}

// The page's print(): answered as the print key is (one path for both), once the engine's own
// request has returned; the engine's operation for the request is not used. The print counts
// from the request on: the page goes on at once, and may close its window before the dialog is
// up (print() then close(), as print previews do).
gboolean on_print(WebKitWebView* view, WebKitPrintOperation*, gpointer) {
    ++prints_of(view).count;
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* asked = static_cast<WebKitWebView*>(data);
            if (GTK_IS_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(asked))))
                ask_to_print_page(asked);
            else
                print_over(asked);  // its window is gone
            return G_SOURCE_REMOVE;
        },
        g_object_ref(view), g_object_unref);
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
        print_with_dialog(view);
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
