#pragma once
// A top-level window with its web view, as hooks and commands see it. All calls belong on the
// event-loop (main) thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
};

}  // namespace deskview
