/*
 * Builds the notice page as one HTML string and gives its buttons addresses that the same code
 * later reads back. notice_html writes each link through notice_button_address, and
 * notice_button_of takes such an address apart into serial and action id. Both sides test ids with
 * the same function, so an id that gets a link is also one the parser accepts. is_notice_address
 * is looser: it looks at the scheme alone, so an address can be in the scheme and still name no
 * button.
 */
#include "deskview/notice.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <system_error>

namespace deskview {
namespace {

// Each input character is looked at once, so the '&' of a replacement is not escaped again: "a<b"
// becomes "a&lt;b".
std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// The id goes into an href unescaped, so quotes, spaces and slashes must fail here. Plain ASCII
// ranges keep the locale out of it and turn away the bytes of non-ASCII characters.
bool valid_action_id(std::string_view id) {
    return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

// Plain and readable on any system font with Chinese glyphs; nothing is fetched.
constexpr std::string_view kStyle = R"CSS(
html { height: 100%; }
body { margin: 0; min-height: 100%; display: flex; align-items: center; justify-content: center;
       background: #f4f6f9; color: #1f2d3d; font: 15px/1.7 "Noto Sans CJK SC", "WenQuanYi Micro Hei",
       "Microsoft YaHei", "PingFang SC", sans-serif; }
main { max-width: 640px; margin: 32px; padding: 32px 40px; background: #fff; border-radius: 8px;
       box-shadow: 0 2px 12px rgba(0, 0, 0, .08); }
h1 { margin: 0 0 16px; font-size: 22px; font-weight: 600; }
p { margin: 0 0 12px; }
pre { margin: 0 0 16px; padding: 8px 12px; background: #f4f6f9; border-radius: 4px; white-space: pre-wrap;
      word-break: break-all; font: 13px/1.5 monospace; }
nav { margin-top: 24px; display: flex; gap: 12px; }
a.action { display: inline-block; padding: 8px 24px; border-radius: 4px; text-decoration: none; color: #1f2d3d;
           background: #e4e9f0; }
a.action:first-child { color: #fff; background: #2d6cdf; }
a.action:focus { outline: 2px solid #2d6cdf; outline-offset: 2px; }
.busy { display: inline-block; width: 14px; height: 14px; margin-right: 10px; vertical-align: -2px;
        border: 2px solid #c8d3e1; border-top-color: #2d6cdf; border-radius: 50%; animation: spin 1s linear infinite; }
@keyframes spin { to { transform: rotate(360deg); } }
)CSS";

}  // namespace

std::string notice_html(const Notice& notice, std::uint64_t serial) {
    std::string html = "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">";
    // Nothing on this page runs or loads anything; the policy says so to the engine as well.
    html += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">";
    html += "<title>" + escaped(notice.title) + "</title><style>";
    html += kStyle;
    html += "</style></head><body><main><h1>";
    if (notice.busy) html += "<span class=\"busy\"></span>";
    html += escaped(notice.title) + "</h1>\n";
    for (const std::string& paragraph : notice.paragraphs) html += "<p>" + escaped(paragraph) + "</p>\n";
    if (!notice.detail.empty()) html += "<pre>" + escaped(notice.detail) + "</pre>\n";
    if (!notice.actions.empty()) {
        html += "<nav>";
        bool first = true;
        for (const NoticeAction& action : notice.actions) {
            // A skipped action leaves `first` alone, so the focus goes to the first button really
            // written.
            if (!valid_action_id(action.id)) continue;
            // The first action has the keyboard's focus: Enter chooses it, Tab moves on.
            html += "<a class=\"action\" href=\"" + notice_button_address(serial, action.id) + "\"" +
                    (first ? " autofocus" : "") + ">" + escaped(action.label) + "</a>";
            first = false;
        }
        html += "</nav>\n";
    }
    html += "</main></body></html>\n";
    return html;
}

// Serial 7 and "retry" give "deskview-notice:7/retry". The id is not checked here; notice_html
// does that before it calls.
std::string notice_button_address(std::uint64_t serial, std::string_view action) {
    return std::string(kNoticeScheme) + ":" + std::to_string(serial) + "/" + std::string(action);
}

bool is_notice_address(std::string_view url) noexcept {
    const std::size_t colon = url.find(':');
    // Rejects an address without a colon too, and keeps the loop below inside both strings.
    if (colon != kNoticeScheme.size()) return false;
    // Only the address is lowered, so kNoticeScheme itself has to stay in lower case.
    for (std::size_t i = 0; i < colon; ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != kNoticeScheme[i]) return false;
    return true;
}

std::optional<NoticeButton> notice_button_of(std::string_view url) {
    // Only what notice_html() writes: the scheme as written, a serial in plain digits, an id.
    const std::string prefix = std::string(kNoticeScheme) + ":";
    if (!url.starts_with(prefix)) return std::nullopt;
    const std::string_view rest = url.substr(prefix.size());
    const std::size_t slash = rest.find('/');
    // Refusing a leading zero gives each serial one spelling and rules out serial 0: "07/retry"
    // and "0/retry" both fail.
    if (slash == std::string_view::npos || slash == 0 || rest[0] == '0') return std::nullopt;
    NoticeButton button;
    const char* end = rest.data() + slash;
    const auto [stop, error] = std::from_chars(rest.data(), end, button.serial);
    // Parsing must use up everything before the slash: "7x/retry" stops early, and a number too
    // large for 64 bits sets the error.
    if (error != std::errc() || stop != end) return std::nullopt;
    const std::string_view action = rest.substr(slash + 1);
    // A second slash or a query is still part of `action` and fails here.
    if (!valid_action_id(action)) return std::nullopt;
    button.action = std::string(action);
    return button;
}

}  // namespace deskview
