#pragma once
// The pages the framework serves itself, looked up by address. The one lookup that both the gate
// (is this sender a local page?) and every runtime (what do we serve for this request?) use, so
// the two can never disagree about which address is which page.

#include <string_view>

#include "deskview/context.hpp"

namespace deskview {

// The page of `pages` that `url` names under `base` (query and fragment ignored; the base itself
// names the index page), or null when the address is not one of ours or names no page.
[[nodiscard]] const PageFile* find_local_page(std::string_view url, std::string_view base, const PageTable& pages);

}  // namespace deskview
