#pragma once
// The notice a window shows, and whose buttons may act. Each notice gets a serial of its own, so
// only the buttons of the notice standing there now answer: a press that arrives late from an
// earlier notice, or an address a page made up, does nothing.

#include <cstdint>
#include <functional>
#include <string_view>

namespace deskview {

class NoticeSlot {
public:
    using Handler = std::function<void(std::string_view action)>;

    // A new notice takes the window's place of any earlier one: returns its serial, for the
    // addresses of its buttons (notice_html).
    [[nodiscard]] std::uint64_t open(Handler on_action);
    // Another document stands in the window now: no notice answers.
    void close() noexcept { handler_ = nullptr; }
    [[nodiscard]] bool is_open() const noexcept { return static_cast<bool>(handler_); }
    // The serial of the latest notice; 0 before the first.
    [[nodiscard]] std::uint64_t serial() const noexcept { return serial_; }

    // The button at `url` was pressed: its action goes to the handler when the button is the open
    // notice's. True when it did. The handler may open the next notice from inside.
    bool press(std::string_view url);

private:
    std::uint64_t serial_ = 0;
    Handler handler_;
};

}  // namespace deskview
