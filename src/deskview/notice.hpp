#pragma once
// The framework's own page: a short explanation with buttons, shown in a window in place of its
// document when there is nothing else worth showing (a service that stopped, a page that could
// not be loaded). The same page on every runtime.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace deskview {

struct NoticeAction {
    std::string id;     // what the window's on_action hears; letters, digits, '-' and '_' only
    std::string label;  // the button's text
};

struct Notice {
    std::string title;
    // Each a paragraph of plain text (not HTML).
    std::vector<std::string> paragraphs;
    // Plain text set apart in a monospace box (a file's path), shown after the paragraphs.
    std::string detail;
    std::vector<NoticeAction> actions;
    // Work is under way (a restart): the page shows that it is busy.
    bool busy = false;
};

// The scheme of the addresses the notice's buttons lead to: "deskview-notice:<serial>/<action id>".
// The serial names the notice the button belongs to (every notice a window shows gets a new one),
// so a press that arrives once another notice stands there is told apart from a press on it. A
// runtime never loads such an address: it hands the button to the notice that is shown, if any.
inline constexpr std::string_view kNoticeScheme = "deskview-notice";

// One of a notice's buttons, as its address names it.
struct NoticeButton {
    std::uint64_t serial = 0;  // the notice's; never 0
    std::string action;
    friend bool operator==(const NoticeButton&, const NoticeButton&) = default;
};

// The notice as one self-contained HTML document in UTF-8: no script, nothing loaded from
// elsewhere; every text escaped. Its buttons lead to the addresses of notice `serial`.
[[nodiscard]] std::string notice_html(const Notice& notice, std::uint64_t serial);

// The address of `action`'s button on notice `serial`.
[[nodiscard]] std::string notice_button_address(std::uint64_t serial, std::string_view action);

// Whether `url` is in the buttons' scheme, in any letter case, well formed or not: such an
// address is never loaded.
[[nodiscard]] bool is_notice_address(std::string_view url) noexcept;

// The button `url` leads to, or none when `url` is not a well-formed address of one.
[[nodiscard]] std::optional<NoticeButton> notice_button_of(std::string_view url);

}  // namespace deskview
