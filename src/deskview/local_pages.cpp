/*
 * Turns an address into a table key by cutting off the base, then the query or fragment, and looks
 * that key up as is.
 */
#include "deskview/local_pages.hpp"

namespace deskview {

const PageFile* find_local_page(std::string_view url, std::string_view base, const PageTable& pages) {
    if (base.empty() || !url.starts_with(base)) return nullptr;
    std::string_view path = url.substr(base.size());
    // With neither character present, find_first_of gives npos and substr keeps the whole path.
    path = path.substr(0, path.find_first_of("?#"));
    if (path.empty()) path = "index.html";
    const auto page = pages.find(std::string(path));
    return page != pages.end() ? &page->second : nullptr;
}

}  // namespace deskview
