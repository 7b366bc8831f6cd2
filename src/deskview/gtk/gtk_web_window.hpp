#pragma once
// One GTK top-level window with its WebKitGTK view. Lives on the GTK main thread.
//
// A window created hidden gets its web view as soon as the loop runs, or at once when it is used
// before that: until then it reports its start page. A window asked to appear does so once its
// web view has drawn its first page (or after a bound).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "deskview/gtk/gtk_placement.hpp"
#include "deskview/gtk/page_ui.hpp"
#include "deskview/gtk/popup_window.hpp"
#include "deskview/notice_slot.hpp"
#include "deskview/runtime.hpp"

namespace deskview {

class GtkWebWindow final : public Window {
public:
    // `dialog_title` titles the dialogs the page asks for.
    GtkWebWindow(const WindowSpec& declaration, const std::string& start_url, const WindowHooks& hooks, GdkPixbuf* icon,
                 const std::string& dialog_title);
    // Destroys the window without telling the application: it is going away itself.
    ~GtkWebWindow() override;
    GtkWebWindow(const GtkWebWindow&) = delete;
    GtkWebWindow& operator=(const GtkWebWindow&) = delete;

    const std::string& label() const noexcept override { return label_; }
    [[nodiscard]] const WindowSpec& declaration() const noexcept { return declaration_; }
    std::string url() const override;
    platform::Result<void> eval(std::string_view script) override;
    platform::Result<void> show() override;
    platform::Result<void> set_focus() override;
    platform::Result<void> come_forward() override;
    platform::Result<void> navigate(std::string_view url) override;
    platform::Result<void> reload() override;
    platform::Result<void> show_notice(const Notice& notice, std::function<void(std::string_view)> on_action) override;
    void close() override;
    std::optional<WindowPlacement> placement() const override;
    void restore_placement(const WindowPlacement& saved) override;

    // Tells the application the window is ready (called by the runtime, from the loop).
    void report_ready();

private:
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
    static void on_scale_factor(GObject*, GParamSpec*, gpointer self);
    static void on_theme(GObject*, GParamSpec*, gpointer self);
    static void on_drag_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                             gpointer self);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static void on_page_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self);
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self);
    static void on_download(WebKitWebContext*, WebKitDownload* download, gpointer self);
    static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
    // Whether a pop-up of this window (at any depth) is open.
    bool has_popups() const;

    void emit(const WindowEvent& event);
    void page_failed(PageFailure::Kind kind, std::string url, std::string reason);
    // A notice's button at `url` was pressed.
    void notice_pressed(std::string_view url);
    // The window's web view, made (loading the start page) on first use; null once destroyed.
    WebKitWebView* view();

    // What the application asked of a window that is not on screen yet, in increasing order.
    enum class Appearance { hidden, shown, presented };
    // Puts the window on screen as asked: at once when its first page is there, else when it
    // arrives or after kRevealBudgetMs, whichever is first.
    void appear(Appearance how);
    void reveal();

    std::string label_;
    WindowSpec declaration_;
    std::string start_url_;
    WindowHooks hooks_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    // The engine's context of the view, whose downloads this window takes when they are its view's.
    WebKitWebContext* context_ = nullptr;
    // How the page's dialogs, printing, context menu and the window's keys are answered.
    PageUiOptions page_ui_;
    // What this window's pop-ups go by; made with the first.
    std::shared_ptr<const PopupRules> popup_rules_;
    // The idle source that makes the web view of a window created hidden; 0 once it has run.
    guint view_source_ = 0;
    // The first page has loaded (or will not come): the window may appear.
    bool page_ready_ = false;
    Appearance asked_ = Appearance::hidden;
    // Bounds the wait for the first page of a window asked to appear; 0 when none runs.
    guint reveal_source_ = 0;
    // The document whose messages we are receiving: set when a navigation commits, so a message
    // is classed by the page that is really there, not by one still loading.
    std::string committed_url_;
    // The notice shown now, if any, and what it does with its actions.
    NoticeSlot notice_;
    gint last_x_ = G_MININT, last_y_ = G_MININT, last_width_ = 0, last_height_ = 0;
    std::unique_ptr<GtkPlacementTracker> placement_;
    // The declared minimum as fitted to the monitor the window opened on.
    std::optional<Size> min_inner_;
    bool destroyed_ = false;
};

}  // namespace deskview
