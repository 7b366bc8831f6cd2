#include "deskview/gtk/gtk_placement.hpp"

#include <string>
#include <utility>

namespace deskview {

namespace {

Rect rect_of(const GdkRectangle& area) { return Rect{area.x, area.y, area.width, area.height}; }

std::string monitor_name(GdkMonitor* monitor, int index) {
    // X11 gives the output's name (HDMI-1, eDP-1) as the model and no maker.
    const char* maker = gdk_monitor_get_manufacturer(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    std::string name;
    if (maker != nullptr) name = maker;
    if (model != nullptr) name += (name.empty() ? "" : " ") + std::string(model);
    return name.empty() ? "monitor " + std::to_string(index) : name;
}

constexpr auto kNotNormal =
    GdkWindowState(GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_ICONIFIED |
                   GDK_WINDOW_STATE_TILED);

}  // namespace

std::vector<Monitor> gtk_monitors(GdkDisplay* display) {
    std::vector<Monitor> monitors;
    const int count = gdk_display_get_n_monitors(display);
    for (int index = 0; index < count; ++index) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, index);
        GdkRectangle geometry{}, work{};
        gdk_monitor_get_geometry(monitor, &geometry);
        gdk_monitor_get_workarea(monitor, &work);
        monitors.push_back({MonitorId{monitor_name(monitor, index), rect_of(geometry)}, rect_of(work),
                            gdk_monitor_is_primary(monitor) != FALSE});
    }
    return monitors;
}

std::optional<FirstPlacement> gtk_first_placement(GtkWindow* window, Size declared, std::optional<Size> min_inner) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
    GdkMonitor* monitor = native != nullptr ? gdk_display_get_monitor_at_window(display, native) : nullptr;
    if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr) return std::nullopt;
    GdkRectangle work{};
    gdk_monitor_get_workarea(monitor, &work);
    return first_placement(declared, min_inner, rect_of(work));
}

GtkPlacementTracker::GtkPlacementTracker(GtkWindow* window) : window_(window) {
    g_object_ref(window_);
    seen_normal(current());
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
    g_signal_connect(window_, "map-event", G_CALLBACK(on_map), this);
}

GtkPlacementTracker::~GtkPlacementTracker() {
    g_signal_handlers_disconnect_by_data(window_, this);
    g_object_unref(window_);
}

Rect GtkPlacementTracker::current() const {
    gint x = 0, y = 0, width = 0, height = 0;
    // With a window manager, the position of its frame's top-left corner (the gravity's), and the
    // size of what is inside the frame: what gtk_window_move and gtk_window_resize take.
    gtk_window_get_position(window_, &x, &y);
    gtk_window_get_size(window_, &width, &height);
    return Rect{x, y, width, height};
}

bool GtkPlacementTracker::in_normal_state() const noexcept { return (state_ & kNotNormal) == 0; }

void GtkPlacementTracker::seen_normal(const Rect& now) {
    constexpr std::size_t kKept = 8;
    normal_ = now;
    if (!seen_.empty() && seen_.back().bounds == now) return;
    if (seen_.size() == kKept) seen_.erase(seen_.begin());
    seen_.push_back({now, g_get_monotonic_time()});
}

gboolean GtkPlacementTracker::on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    auto* self = static_cast<GtkPlacementTracker*>(data);
    if (self->in_normal_state()) self->seen_normal(self->current());
    return FALSE;
}

gboolean GtkPlacementTracker::on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* self = static_cast<GtkPlacementTracker*>(data);
    const bool was_normal = self->in_normal_state();
    self->state_ = event->new_window_state;
    constexpr auto kFilling = GdkWindowState(GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN);
    if (was_normal && (self->state_ & kFilling) != 0) {
        // The window may have reported its maximised (or full-screen) place or size before we
        // learnt why: those were never its normal bounds. (Minimising changes nothing of them.)
        if (auto before = bounds_before_filling(self->seen_, g_get_monotonic_time())) self->normal_ = *before;
    } else if (!was_normal && self->in_normal_state()) {
        self->seen_normal(self->current());
    }
    return FALSE;
}

gboolean GtkPlacementTracker::on_map(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkPlacementTracker*>(data);
    self->shown_ = true;
    if (self->in_normal_state()) self->seen_normal(self->current());
    if (std::exchange(self->maximize_when_mapped_, false)) gtk_window_maximize(self->window_);
    return FALSE;
}

std::optional<WindowPlacement> GtkPlacementTracker::placement() const {
    if (!shown_) return std::nullopt;
    const Rect normal = in_normal_state() && gtk_widget_get_mapped(GTK_WIDGET(window_)) ? current() : normal_;
    WindowPlacement placement{normal, (state_ & GDK_WINDOW_STATE_MAXIMIZED) != 0, {}};
    // The monitor of the normal bounds' centre: where the window is, maximised or not.
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, normal.x + normal.width / 2,
                                                           normal.y + normal.height / 2);
    const int count = gdk_display_get_n_monitors(display);
    for (int index = 0; index < count; ++index) {
        if (gdk_display_get_monitor(display, index) != monitor) continue;
        GdkRectangle geometry{};
        gdk_monitor_get_geometry(monitor, &geometry);
        placement.monitor = MonitorId{monitor_name(monitor, index), rect_of(geometry)};
    }
    return placement;
}

void GtkPlacementTracker::restore(const WindowPlacement& saved, std::optional<Size> min_inner) {
    // The frame's size is the window manager's and unknown until the window is shown: the fit
    // counts only the inside.
    const FittedPlacement fitted =
        fit_placement(saved, gtk_monitors(gtk_widget_get_display(GTK_WIDGET(window_))), min_inner);
    // No centring from now on: the position is the one asked for.
    gtk_window_set_position(window_, GTK_WIN_POS_NONE);
    gtk_window_move(window_, fitted.normal.x, fitted.normal.y);
    gtk_window_resize(window_, fitted.normal.width, fitted.normal.height);
    seen_.clear();
    seen_normal(fitted.normal);
    // Maximised only once it is on screen at its normal bounds: a window mapped maximised leaves
    // the window manager to guess its normal bounds, and some guess the declared size at a place
    // of their own, which un-maximising would then return to.
    maximize_when_mapped_ = fitted.maximized;
}

}  // namespace deskview
