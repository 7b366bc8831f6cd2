#include "deskview/notice.hpp"

#include <algorithm>

namespace deskview {
namespace {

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

std::string notice_html(const Notice& notice) {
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
            if (!valid_action_id(action.id)) continue;
            // The first action has the keyboard's focus: Enter chooses it, Tab moves on.
            html += "<a class=\"action\" href=\"" + std::string(kNoticeScheme) + ":" + action.id + "\"" +
                    (first ? " autofocus" : "") + ">" + escaped(action.label) + "</a>";
            first = false;
        }
        html += "</nav>\n";
    }
    html += "</main></body></html>\n";
    return html;
}

std::string notice_action_of(std::string_view url) {
    const std::string prefix = std::string(kNoticeScheme) + ":";
    if (!url.starts_with(prefix)) return {};
    const std::string_view id = url.substr(prefix.size());
    return valid_action_id(id) ? std::string(id) : std::string();
}

}  // namespace deskview
