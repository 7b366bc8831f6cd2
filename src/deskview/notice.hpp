#pragma once
// The framework's own page: a short explanation with buttons, shown in a window in place of its
// document when there is nothing else worth showing (a service that stopped, a page that could
// not be loaded). The same page on every runtime.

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

// The scheme of the addresses the notice's buttons lead to: "deskview-notice:<action id>". A
// runtime never loads such an address: it hands the id to the notice that is shown, if any.
inline constexpr std::string_view kNoticeScheme = "deskview-notice";

// The notice as one self-contained HTML document in UTF-8: no script, nothing loaded from
// elsewhere; every text escaped.
[[nodiscard]] std::string notice_html(const Notice& notice);

// The action id an address of the notice's buttons names, or empty when `url` is not one.
[[nodiscard]] std::string notice_action_of(std::string_view url);

}  // namespace deskview
