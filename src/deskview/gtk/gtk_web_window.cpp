#include "deskview/gtk/gtk_web_window.hpp"

#include <algorithm>
#include <utility>

#include "deskview/bridge.hpp"
#include "deskview/bridge_script.hpp"
#include "deskview/gtk/bridge_token.hpp"
#include "deskview/gtk/download_dialog.hpp"
#include "deskview/gtk/page_ui.hpp"
#include "deskview/gtk/popup_window.hpp"
#include "deskview/gtk/web_engine.hpp"
#include "deskview/notice.hpp"
#include "deskview/page_focus.hpp"

namespace deskview {

namespace {

platform::Result<void> window_gone() { return platform::Error{0, "the window has been destroyed"}; }

// How long a window asked to appear waits for its first page at most: an engine that never
// delivers one still gets its window on screen.
constexpr guint kRevealBudgetMs = 3000;

// The web view's settings, given when it is made so that its first page starts with them.
WebKitSettings* view_settings(const WindowSpec& declaration) {
    WebKitSettings* settings = webkit_settings_new();
    // Drawn without the GPU, the web process sets up no graphics stack: the first page comes
    // sooner and the engine takes far less memory. An application's pages seldom need more.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_javascript(settings, declaration.scripts_enabled);
    webkit_settings_set_enable_developer_extras(settings, devtools_enabled(declaration));
    // A page opens a window only when the user asked for it (a click, a key): no pop-up of its own
    // accord.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    return settings;
}

WebKitUserContentManager* content_manager(const WindowHooks& hooks) {
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    for (const std::string& source : hooks.init_scripts) {
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(manager, script);
        webkit_user_script_unref(script);
    }
    return manager;
}

// The window manager's maximise and minimise, withheld as the declaration says (GTK has no
// setting of its own for them; the window's functions hint tells the window manager).
void withhold_buttons(GtkWidget* widget, gpointer data) {
    const WindowSpec& declaration = static_cast<const GtkWebWindow*>(data)->declaration();
    // With GDK_FUNC_ALL set, the other bits name the functions taken away.
    int functions = GDK_FUNC_ALL;
    if (!declaration.maximizable) functions |= GDK_FUNC_MAXIMIZE;
    if (!declaration.minimizable) functions |= GDK_FUNC_MINIMIZE;
    gdk_window_set_functions(gtk_widget_get_window(widget), static_cast<GdkWMFunction>(functions));
}

}  // namespace

GtkWebWindow::GtkWebWindow(const WindowSpec& declaration, const std::string& start_url, const WindowHooks& hooks,
                           GdkPixbuf* icon, const std::string& dialog_title)
    : label_(declaration.label),
      declaration_(declaration),
      start_url_(start_url),
      hooks_(hooks),
      page_ui_{dialog_title, devtools_enabled(declaration), declaration.zoom_hotkeys, hooks.print_settings} {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_title(window, declaration.title.c_str());
    // A declared size larger than the screen would leave part of the page where nobody can reach
    // it: the first size and the minimum are fitted to the monitor the window opens on.
    const std::optional<FirstPlacement> first =
        gtk_first_placement(window, declaration.inner_size, declaration.min_inner_size);
    min_inner_ = first ? first->min_inner : declaration.min_inner_size;
    const Size inner = first ? Size{static_cast<std::uint32_t>(first->normal.width),
                                    static_cast<std::uint32_t>(first->normal.height)}
                             : declaration.inner_size;
    gtk_window_set_default_size(window, static_cast<gint>(inner.width), static_cast<gint>(inner.height));
    GdkGeometry geometry{};
    int hints = 0;
    if (min_inner_) {
        geometry.min_width = static_cast<gint>(min_inner_->width);
        geometry.min_height = static_cast<gint>(min_inner_->height);
        hints |= GDK_HINT_MIN_SIZE;
    }
    if (declaration.max_inner_size) {
        geometry.max_width = static_cast<gint>(declaration.max_inner_size->width);
        geometry.max_height = static_cast<gint>(declaration.max_inner_size->height);
        hints |= GDK_HINT_MAX_SIZE;
    }
    if (hints != 0) gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
    if (declaration.center && first) {
        // Centred on the work area we fitted to, which GTK's own centring need not pick.
        gtk_window_move(window, first->normal.x, first->normal.y);
    } else if (declaration.center) {
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    }
    gtk_window_set_resizable(window, declaration.resizable);
    gtk_window_set_deletable(window, declaration.closable);
    gtk_window_set_decorated(window, declaration.decorations);
    gtk_window_set_skip_taskbar_hint(window, declaration.skip_taskbar);
    gtk_window_set_keep_above(window, declaration.always_on_top);
    gtk_window_set_keep_below(window, declaration.always_on_bottom);
    gtk_window_set_accept_focus(window, TRUE);
    gtk_window_set_focus_on_map(window, declaration.focus);
    if (declaration.maximized) gtk_window_maximize(window);
    if (declaration.fullscreen) gtk_window_fullscreen(window);
    if (icon != nullptr) gtk_window_set_icon(window, icon);
    placement_ = std::make_unique<GtkPlacementTracker>(window);

    if (!declaration.maximizable || !declaration.minimizable)
        g_signal_connect(window_, "realize", G_CALLBACK(withhold_buttons), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
    g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(on_scale_factor), this);
    g_signal_connect(gtk_settings_get_default(), "notify::gtk-application-prefer-dark-theme", G_CALLBACK(on_theme),
                     this);
    g_signal_connect(gtk_settings_get_default(), "notify::gtk-theme-name", G_CALLBACK(on_theme), this);

    if (declaration.visible) {
        (void)show();
    } else {
        // GTK makes the native window only when a widget is shown; a hidden window must exist
        // all the same, unmapped, from the start.
        gtk_widget_realize(window_);
        gdk_display_flush(gtk_widget_get_display(window_));
        // The web view, and with the first one the engine, comes as soon as the loop runs, or
        // earlier when the window is used. A turn of its own, at the loop's usual priority: made
        // right after the window in one turn, the two held the loop for the sum of both.
        view_source_ = g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer self) -> gboolean {
                static_cast<GtkWebWindow*>(self)->view_source_ = 0;
                (void)static_cast<GtkWebWindow*>(self)->view();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
    }
}

WebKitWebView* GtkWebWindow::view() {
    if (view_ != nullptr || destroyed_) return view_;
    if (view_source_ != 0) g_source_remove(std::exchange(view_source_, 0));
    WebKitUserContentManager* manager = content_manager(hooks_);
    const std::string channel(kMessageChannel);
    g_signal_connect(manager, ("script-message-with-reply-received::" + channel).c_str(), G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, channel.c_str(), nullptr);
    WebKitSettings* settings = view_settings(declaration_);
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_engine(), "user-content-manager",
                                         manager, "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_unref(manager);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));
    // A screen reader names the view by this: without it, the object that has the focus at
    // start is an unnamed filler.
    atk_object_set_name(gtk_widget_get_accessible(GTK_WIDGET(view_)), declaration_.title.c_str());
    if (declaration_.drag_drop) g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_page_process_ended), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    attach_page_ui(GTK_WINDOW(window_), view_, page_ui_);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    // Downloads are the context's: each window takes those of its own view.
    context_ = webkit_web_view_get_context(view_);
    g_signal_connect(context_, "download-started", G_CALLBACK(on_download), this);
    webkit_web_view_load_uri(view_, start_url_.c_str());
    return view_;
}

GtkWebWindow::~GtkWebWindow() {
    if (view_source_ != 0) g_source_remove(view_source_);
    if (reveal_source_ != 0) g_source_remove(reveal_source_);
    g_signal_handlers_disconnect_by_data(gtk_settings_get_default(), this);
    if (context_ != nullptr) g_signal_handlers_disconnect_by_data(context_, this);
    if (destroyed_) return;
    g_signal_handlers_disconnect_by_data(window_, this);
    if (view_ != nullptr) {
        g_signal_handlers_disconnect_by_data(view_, this);
        g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view_), this);
    }
    gtk_widget_destroy(window_);
}

std::string GtkWebWindow::url() const {
    if (destroyed_) return {};
    // No web view yet: it will start on this address.
    if (view_ == nullptr) return start_url_;
    const gchar* uri = webkit_web_view_get_uri(view_);
    return uri != nullptr ? uri : "";
}

platform::Result<void> GtkWebWindow::eval(std::string_view script) {
    if (destroyed_) return window_gone();
    webkit_web_view_evaluate_javascript(view(), script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return {};
}

platform::Result<void> GtkWebWindow::show() {
    if (destroyed_) return window_gone();
    appear(Appearance::shown);
    return {};
}

platform::Result<void> GtkWebWindow::set_focus() {
    if (destroyed_) return window_gone();
    appear(Appearance::presented);  // presenting shows a hidden window
    return {};
}

void GtkWebWindow::appear(Appearance how) {
    (void)view();
    asked_ = std::max(asked_, how);
    // Mapped while the engine is still starting, the view holds the engine up (its first page
    // comes hundreds of milliseconds later): the window appears once it has a page to draw.
    if (!page_ready_ && reveal_source_ == 0) {
        reveal_source_ = g_timeout_add(
            kRevealBudgetMs,
            [](gpointer self) -> gboolean {
                auto* window = static_cast<GtkWebWindow*>(self);
                window->reveal_source_ = 0;
                window->page_ready_ = true;
                window->reveal();
                return G_SOURCE_REMOVE;
            },
            this);
    }
    reveal();
}

void GtkWebWindow::reveal() {
    if (!page_ready_ || destroyed_ || asked_ == Appearance::hidden) return;
    if (reveal_source_ != 0) g_source_remove(std::exchange(reveal_source_, 0));
    const Appearance how = std::exchange(asked_, Appearance::hidden);
    gtk_widget_show(window_);
    if (how == Appearance::presented) gtk_window_present(GTK_WINDOW(window_));
}

platform::Result<void> GtkWebWindow::come_forward() {
    if (destroyed_) return window_gone();
    // Still hidden (or about to appear as asked): the application shows it once it has
    // something to show.
    if (!gtk_widget_get_visible(window_)) return {};
    gtk_window_deiconify(GTK_WINDOW(window_));
    gtk_window_present(GTK_WINDOW(window_));
    return {};
}

platform::Result<void> GtkWebWindow::navigate(std::string_view url) {
    if (destroyed_) return window_gone();
    notice_.close();
    const std::string address(url);
    webkit_web_view_load_uri(view(), address.c_str());
    return {};
}

platform::Result<void> GtkWebWindow::reload() {
    if (destroyed_) return window_gone();
    notice_.close();
    webkit_web_view_reload(view());
    return {};
}

platform::Result<void> GtkWebWindow::show_notice(const Notice& notice, std::function<void(std::string_view)> on_action) {
    if (destroyed_) return window_gone();
    const std::string html = notice_html(notice, notice_.open(std::move(on_action)));
    // Without a base address the document stands at about:blank: no origin of anyone's.
    webkit_web_view_load_html(view(), html.c_str(), nullptr);
    // The keys go to the page, whose first button has the focus.
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    return {};
}

void GtkWebWindow::close() {
    if (destroyed_) return;
    // As the window manager's close button does: delete-event, then destruction.
    gtk_window_close(GTK_WINDOW(window_));
}

std::optional<WindowPlacement> GtkWebWindow::placement() const {
    if (destroyed_) return std::nullopt;
    return placement_->placement();
}

void GtkWebWindow::restore_placement(const WindowPlacement& saved) {
    if (!destroyed_) placement_->restore(saved, min_inner_);
}

void GtkWebWindow::report_ready() {
    if (!destroyed_ && hooks_.on_ready) hooks_.on_ready(*this);
}

void GtkWebWindow::page_failed(PageFailure::Kind kind, std::string url, std::string reason) {
    if (!destroyed_ && hooks_.on_page_failure) hooks_.on_page_failure(*this, PageFailure{kind, std::move(url), std::move(reason)});
}

void GtkWebWindow::notice_pressed(std::string_view url) {
    // Only the notice shown now answers; whatever else asks for the address gets nothing.
    (void)notice_.press(url);
}

void GtkWebWindow::emit(const WindowEvent& event) {
    if (hooks_.on_event) hooks_.on_event(*this, event);
}

gboolean GtkWebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    // The application hears the request; the close itself is never held back.
    static_cast<GtkWebWindow*>(self)->emit({WindowEvent::Kind::close_requested});
    return FALSE;
}

void GtkWebWindow::on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    if (self->destroyed_) return;
    self->destroyed_ = true;
    if (self->view_source_ != 0) g_source_remove(std::exchange(self->view_source_, 0));
    // The page goes with its window: its process ends now, not once the program has.
    if (self->view_ != nullptr) webkit_web_view_terminate_web_process(self->view_);
    if (self->reveal_source_ != 0) g_source_remove(std::exchange(self->reveal_source_, 0));
    self->notice_.close();
    if (self->context_ != nullptr) g_signal_handlers_disconnect_by_data(std::exchange(self->context_, nullptr), self);
    self->emit({WindowEvent::Kind::destroyed});
}

gboolean GtkWebWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    const gint scale = gtk_widget_get_scale_factor(self->window_);
    if (event->width != self->last_width_ || event->height != self->last_height_) {
        self->last_width_ = event->width;
        self->last_height_ = event->height;
        WindowEvent resized{WindowEvent::Kind::resized};
        resized.width = static_cast<std::uint32_t>(event->width * scale);
        resized.height = static_cast<std::uint32_t>(event->height * scale);
        self->emit(resized);
    }
    if (event->x != self->last_x_ || event->y != self->last_y_) {
        self->last_x_ = event->x;
        self->last_y_ = event->y;
        WindowEvent moved{WindowEvent::Kind::moved};
        moved.x = event->x * scale;
        moved.y = event->y * scale;
        self->emit(moved);
    }
    return FALSE;
}

gboolean GtkWebWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
    WindowEvent event{WindowEvent::Kind::focus_changed};
    event.focused = true;
    static_cast<GtkWebWindow*>(self)->emit(event);
    return FALSE;
}

gboolean GtkWebWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<GtkWebWindow*>(self)->emit({WindowEvent::Kind::focus_changed});
    return FALSE;
}

void GtkWebWindow::on_scale_factor(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    WindowEvent event{WindowEvent::Kind::scale_factor_changed};
    event.scale_factor = gtk_widget_get_scale_factor(self->window_);
    self->emit(event);
}

void GtkWebWindow::on_theme(GObject* settings, GParamSpec*, gpointer self) {
    gboolean dark = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
    WindowEvent event{WindowEvent::Kind::theme_changed};
    event.theme = dark ? "dark" : "light";
    static_cast<GtkWebWindow*>(self)->emit(event);
}

void GtkWebWindow::on_drag_data(GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData* data, guint, guint,
                                gpointer self) {
    WindowEvent event{WindowEvent::Kind::drag_drop};
    event.x = x;
    event.y = y;
    if (gchar** uris = gtk_selection_data_get_uris(data)) {
        for (gchar** uri = uris; *uri != nullptr; ++uri) {
            if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
                event.paths.emplace_back(path);
                g_free(path);
            }
        }
        g_strfreev(uris);
    }
    static_cast<GtkWebWindow*>(self)->emit(event);
}

void GtkWebWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    if (event == WEBKIT_LOAD_STARTED) {
        // From here until the commit the old document may still send messages while the
        // view already reports the new address: class them by neither.
        self->committed_url_.clear();

    } else if (event == WEBKIT_LOAD_COMMITTED) {
        const gchar* uri = webkit_web_view_get_uri(view);
        self->committed_url_ = uri != nullptr ? uri : "";
        // A notice stands at about:blank: any other document ends it.
        if (self->committed_url_ != "about:blank") self->notice_.close();
    } else if (event == WEBKIT_LOAD_FINISHED) {
        // Every document that comes, the first, a notice, a return after a restart, takes the
        // keys and is what a screen reader announces.
        gtk_widget_grab_focus(GTK_WIDGET(view));
        webkit_web_view_evaluate_javascript(view, kFocusDocumentScript.data(),
                                            static_cast<gssize>(kFocusDocumentScript.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
        if (!self->page_ready_) {
            self->page_ready_ = true;
            self->reveal();
        }
    }
}

void GtkWebWindow::on_page_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                         gpointer data) {
    // No first page is coming from this process: what was asked of the window happens now.
    auto* self = static_cast<GtkWebWindow*>(data);
    self->page_ready_ = true;
    self->reveal();
    // Ended by us (the window is closing) is no failure.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    const gchar* uri = webkit_web_view_get_uri(view);
    self->page_failed(PageFailure::Kind::page_process_ended, uri != nullptr ? uri : "",
                      reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded memory limit" : "crashed");
}

gboolean GtkWebWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    if (failed_nobody(error)) return FALSE;
    if (!self->page_ready_) {
        self->page_ready_ = true;
        self->reveal();
    }
    self->page_failed(PageFailure::Kind::load_failed, uri != nullptr ? uri : "",
                      error != nullptr ? error->message : "unknown error");
    // Handled: the engine's own error page is never shown.
    return TRUE;
}

gboolean GtkWebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                        gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    auto* self = static_cast<GtkWebWindow*>(data);
    if (uri != nullptr && is_notice_address(uri)) {
        // A notice's button: never loaded, only handed to the notice that is shown.
        webkit_policy_decision_ignore(decision);
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) self->notice_pressed(uri);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || !self->hooks_.allow_navigation) return FALSE;
    // Our own notice document is loaded as HTML at about:blank, which the application allows.
    if (self->hooks_.allow_navigation(*self, uri != nullptr ? uri : "")) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

gboolean GtkWebWindow::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    std::string answer = R"({"ok":false,"error":"invalid page message"})";
    if (jsc_value_is_string(value) && self->hooks_.on_message) {
        gchar* text = jsc_value_to_string(value);
        // Without the bridge script's mark the message came from a sub-frame, which the address
        // of the top document says nothing about: refused, whatever it asks.
        const auto message = without_bridge_token(text);
        // A pop-up's page shares this view's scripts and channel, and the engine does not say
        // which of the two sent a message: while one is open, nothing is classed by this window's
        // address.
        answer = message && !self->has_popups() ? self->hooks_.on_message(*self, self->committed_url_, *message)
                                                : refuse_message(message ? *message : std::string_view(text));
        g_free(text);
    }
    JSCValue* result = jsc_value_new_string(jsc_value_get_context(value), answer.c_str());
    webkit_script_message_reply_return_value(reply, result);
    g_object_unref(result);
    return TRUE;
}

void GtkWebWindow::on_download(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    WebKitWebView* from = webkit_download_get_web_view(download);
    if (self->view_ == nullptr || from == nullptr) return;
    // Ours when its page is in this window or in one of its pop-ups: asked over the window it is in.
    GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(from));
    if (!GTK_IS_WINDOW(window) || !owned_by(GTK_WINDOW(window), GTK_WINDOW(self->window_))) return;
    take_download(download, GTK_WINDOW(window), self->page_ui_.dialog_title);
}

bool GtkWebWindow::has_popups() const {
    GList* windows = gtk_window_list_toplevels();
    bool found = false;
    for (GList* node = windows; node != nullptr && !found; node = node->next) {
        auto* window = GTK_WINDOW(node->data);
        // Shown or not yet: its page may be loading already.
        found = window != GTK_WINDOW(window_) && WEBKIT_IS_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window))) &&
                owned_by(window, GTK_WINDOW(window_));
    }
    g_list_free(windows);
    return found;
}

GtkWidget* GtkWebWindow::on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    if (!self->popup_rules_) {
        auto rules = std::make_shared<PopupRules>();
        // Pop-ups go with this window (closed with it), before the window itself is gone.
        rules->allow = [self](std::string_view url) {
            return !self->destroyed_ && (!self->hooks_.allow_navigation || self->hooks_.allow_navigation(*self, url));
        };
        rules->page_ui = self->page_ui_;
        rules->icon = gtk_window_get_icon(GTK_WINDOW(self->window_));
        self->popup_rules_ = std::move(rules);
    }
    return open_popup(GTK_WINDOW(self->window_), view, action, self->popup_rules_);
}

}  // namespace deskview
