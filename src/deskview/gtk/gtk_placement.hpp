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

// Where a window with no placement of the user's first goes: `declared` (and `min_inner`) fitted
// to the work area of the monitor `window` opens on, in logical pixels. That monitor is the one
// its native window is on when it has one, else the primary one (where GTK itself centres), else
// the first. The frame is the window manager's and unknown before the window is shown: only the
// inside counts. Nothing when the display has no monitor.
[[nodiscard]] std::optional<FirstPlacement> gtk_first_placement(GtkWindow* window, Size declared,
                                                                std::optional<Size> min_inner);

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

    // The window is in its normal state at `now`.
    void seen_normal(const Rect& now);

    GtkWindow* window_;
    // The normal bounds: last seen while the window was neither maximised, full screen nor
    // minimised.
    Rect normal_;
    // The last few of them, with when they were seen: a maximise may report its new place or size
    // before the state that explains them, and those are then taken back out of the normal bounds.
    std::vector<SeenBounds> seen_;
    GdkWindowState state_ = GdkWindowState(0);
    bool shown_ = false;
    // The restored placement was maximised: the window is maximised once it is first mapped.
    bool maximize_when_mapped_ = false;
};

}  // namespace deskview
