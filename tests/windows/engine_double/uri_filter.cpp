#include "uri_filter.hpp"

namespace engine_double {

bool glob_matches(std::wstring_view pattern, std::wstring_view text) {
    // Greedy with one backtrack point: the last '*' seen takes one more character whenever the
    // rest fails, which is enough for patterns of literals and stars.
    size_t p = 0, t = 0;
    size_t star = std::wstring_view::npos, star_text = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == L'*') {
            star = p++;
            star_text = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::wstring_view::npos) {
            p = star + 1;
            t = ++star_text;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == L'*') ++p;
    return p == pattern.size();
}

bool UriFilter::matches(std::wstring_view uri, int request_context) const {
    const bool kind = context == deskview::webview2::web_resource_context_all || context == request_context;
    return kind && glob_matches(pattern, uri);
}

}  // namespace engine_double
