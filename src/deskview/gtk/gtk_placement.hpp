#pragma once
// A GTK window's placement: followed while the window lives, so that on close its normal bounds
// are known even when it is maximised or minimised, and put back before it is first shown.

#include <gtk/gtk.h>

#include <optional>
#include <vector>

#include "deskview/context.hpp"
#include "deskview/placement.hpp"

namespace deskview {

// The monitors of `display` in GDK's (logical) coordinates.
[[nodiscard]] std::vector<Monitor> gtk_monitors(GdkDisplay* display);

// Holds a reference to the window; destroying the tracker disconnects it from the window.
class GtkPlacementTracker {
public:
    explicit GtkPlacementTracker(GtkWindow* window);
    ~GtkPlacementTracker();
    GtkPlacementTracker(const GtkPlacementTracker&) = delete;
    GtkPlacementTracker& operator=(const GtkPlacementTracker&) = delete;

    // Nothing before the window was first shown: there is nothing of the user's to keep.
    [[nodiscard]] std::optional<WindowPlacement> placement() const;
    // Before the window is first shown. Position where the window system lets a program choose it
    // (X11 does; Wayland keeps it to itself), size and maximised state always.
    void restore(const WindowPlacement& saved, std::optional<Size> min_inner);

private:
    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
    static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
    static gboolean on_map(GtkWidget*, GdkEvent*, gpointer self);
    // The window's bounds now (outer top-left, inner size).
    [[nodiscard]] Rect current() const;
    [[nodiscard]] bool in_normal_state() const noexcept;
    // Whether the window covers its monitor's work area now, as a maximised one does.
    [[nodiscard]] bool fills_its_monitor() const;

    GtkWindow* window_;
    // The normal bounds: last seen while the window was neither maximised, full screen nor
    // minimised. `before_` is the one before that, for a maximise whose new size was reported
    // before the state that explains it.
    Rect normal_, before_;
    GdkWindowState state_ = GdkWindowState(0);
    bool shown_ = false;
    // The restored placement was maximised: the window is maximised once it is first mapped.
    bool maximize_when_mapped_ = false;
};

}  // namespace deskview
