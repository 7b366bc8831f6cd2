#pragma once
// A top-level window with its web view, as hooks and commands see it. All calls belong on the
// event-loop (main) thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "deskview/notice.hpp"
#include "deskview/placement.hpp"
#include "platform/result.hpp"

namespace deskview {

struct WindowEvent {
    enum class Kind {
        close_requested,
        resized,
        moved,
        destroyed,
        focus_changed,
        scale_factor_changed,
        drag_drop,
        theme_changed,
    };
    WindowEvent(Kind kind_) : kind(kind_) {}  // NOLINT: an event is its kind plus details

    Kind kind;
    std::int32_t x = 0, y = 0;           // moved
    std::uint32_t width = 0, height = 0;  // resized, physical pixels
    bool focused = false;                 // focus_changed
    double scale_factor = 1.0;            // scale_factor_changed
    std::vector<std::string> paths;       // drag_drop
    std::string theme;                    // theme_changed: "light" or "dark"
};

class Window {
public:
    virtual ~Window() = default;
    [[nodiscard]] virtual const std::string& label() const noexcept = 0;
    // The address of the document the window holds now.
    [[nodiscard]] virtual std::string url() const = 0;
    // Runs `script` in the page's main frame; does not wait for it.
    virtual platform::Result<void> eval(std::string_view script) = 0;
    virtual platform::Result<void> show() = 0;
    virtual platform::Result<void> set_focus() = 0;
    // What a second start of the application asks of it: a shown window is restored if
    // minimised, raised and given the focus; a hidden one stays as it is.
    virtual platform::Result<void> come_forward() = 0;
    // Loads `url` in the main frame.
    virtual platform::Result<void> navigate(std::string_view url) = 0;
    // Loads the main frame's document again.
    virtual platform::Result<void> reload() = 0;
    // Shows the framework's own page for `notice` in place of the document; the window's address
    // becomes "about:blank". While it is shown, choosing one of its actions calls `on_action`
    // with the action's id (on the loop); nothing else can reach `on_action`, and the page gains
    // no right by it. Any other document in the window ends the notice.
    virtual platform::Result<void> show_notice(const Notice& notice, std::function<void(std::string_view action)> on_action) = 0;
    // Asks the window to close as its close button does: the application hears close_requested,
    // then the window closes (destroyed). Nothing when it is closed already.
    virtual void close() = 0;
    // Where the window is, for the next start to bring it back: its normal bounds (also while it
    // is maximised or minimised), whether it is maximised, and its monitor. Nothing when the
    // runtime cannot tell (or the window is gone).
    [[nodiscard]] virtual std::optional<WindowPlacement> placement() const { return std::nullopt; }
    // Called before the window is first shown: puts it where `saved` says, fitted onto the
    // monitors there are now (fit_placement), maximised if it was, never minimised. Runtimes that
    // cannot place windows leave it where it is.
    virtual void restore_placement(const WindowPlacement& saved) { (void)saved; }
};

}  // namespace deskview
