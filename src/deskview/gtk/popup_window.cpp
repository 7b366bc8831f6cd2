#include "deskview/gtk/popup_window.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "deskview/gtk/page_ui.hpp"
#include "deskview/popup_size.hpp"
#include "deskview/log.hpp"

namespace deskview {

namespace {

// The pop-up's window and web view, with what it needs; goes with its window.
struct Popup {
    GtkWidget* window;
    WebKitWebView* view;
    std::shared_ptr<const PopupRules> rules;
};

std::string address_asked(WebKitNavigationAction* action) {
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // window.open('') and window.open() open an empty document, as about:blank.
    return uri != nullptr && *uri != '\0' ? uri : "about:blank";
}

void on_ready_to_show(WebKitWebView* view, gpointer data) {
    auto* popup = static_cast<Popup*>(data);
    GdkRectangle asked{};
    webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &asked);
    GtkWindow* owner = gtk_window_get_transient_for(GTK_WINDOW(popup->window));
    std::optional<Size> owner_size;
    if (owner != nullptr) {
        gint width = 0, height = 0;
        gtk_window_get_size(owner, &width, &height);
        owner_size = Size{static_cast<std::uint32_t>(std::max(width, 0)), static_cast<std::uint32_t>(std::max(height, 0))};
    }
    std::optional<Size> asked_size;
    if (asked.width > 0 && asked.height > 0)
        asked_size = Size{static_cast<std::uint32_t>(asked.width), static_cast<std::uint32_t>(asked.height)};
    const Size size = popup_size(asked_size, owner_size);
    gtk_window_set_default_size(GTK_WINDOW(popup->window), static_cast<gint>(size.width), static_cast<gint>(size.height));
    gtk_widget_show_all(popup->window);
    gtk_window_present(GTK_WINDOW(popup->window));
}

// window.close(): after the page's print, if one is under way (print() then close() is how print
// previews end), and only if the window is still there by then.
void on_close(WebKitWebView* view, gpointer data) {
    auto window = std::shared_ptr<GWeakRef>(new GWeakRef, [](GWeakRef* weak) {
        g_weak_ref_clear(weak);
        delete weak;
    });
    g_weak_ref_init(window.get(), static_cast<Popup*>(data)->window);
    after_printing(view, [window] {
        if (gpointer alive = g_weak_ref_get(window.get())) {
            gtk_widget_destroy(GTK_WIDGET(alive));
            g_object_unref(alive);
        }
    });
}

void on_title(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* popup = static_cast<Popup*>(data);
    const gchar* title = webkit_web_view_get_title(view);
    gtk_window_set_title(GTK_WINDOW(popup->window),
                         title != nullptr && *title != '\0' ? title : popup->rules->page_ui.dialog_title.c_str());
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* popup = static_cast<Popup*>(data);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (popup->rules->allow(address_asked(action))) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
    auto* popup = static_cast<Popup*>(data);
    return open_popup(GTK_WINDOW(popup->window), view, action, popup->rules);
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
    if (failed_nobody(error)) return FALSE;
    log::warn(log::kTarget, "弹出窗口的页面无法打开: {} ({})", uri != nullptr ? uri : "",
              error != nullptr ? error->message : "unknown error");
    // No engine error page in our windows: the pop-up stays empty.
    return TRUE;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* popup = static_cast<Popup*>(data);
    g_signal_handlers_disconnect_by_data(popup->view, popup);
    // Its page process is its opener's too: it goes with the view, not ended here.
    g_object_unref(popup->view);
    delete popup;
}

}  // namespace

bool owned_by(GtkWindow* window, GtkWindow* owner) {
    for (; window != nullptr; window = gtk_window_get_transient_for(window))
        if (window == owner) return true;
    return false;
}

GtkWidget* open_popup(GtkWindow* owner, WebKitWebView* opener, WebKitNavigationAction* action,
                      std::shared_ptr<const PopupRules> rules) {
    if (!rules->allow(address_asked(action))) return nullptr;
    // Related to its opener: the same engine session and page process, so window.opener works; its
    // settings and scripts are its opener's.
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(opener));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_transient_for(GTK_WINDOW(window), owner);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(window), TRUE);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER_ON_PARENT);
    gtk_window_set_title(GTK_WINDOW(window), rules->page_ui.dialog_title.c_str());
    if (rules->icon != nullptr) gtk_window_set_icon(GTK_WINDOW(window), rules->icon);

    // Ours until the window goes; the engine takes the view as it is returned.
    auto* popup = new Popup{window, WEBKIT_WEB_VIEW(g_object_ref_sink(view)), rules};
    g_signal_connect(view, "ready-to-show", G_CALLBACK(on_ready_to_show), popup);
    g_signal_connect(view, "close", G_CALLBACK(on_close), popup);
    g_signal_connect(view, "notify::title", G_CALLBACK(on_title), popup);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), popup);
    g_signal_connect(view, "create", G_CALLBACK(on_create), popup);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), popup);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), popup);
    attach_page_ui(GTK_WINDOW(window), view, rules->page_ui);
    return GTK_WIDGET(view);
}

}  // namespace deskview
