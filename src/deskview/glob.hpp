#pragma once
// Address patterns: '*' matches any run of characters (none included); everything else matches
// itself. Free of every other part of the framework, so tools that speak the same patterns can
// take this file alone.

#include <string_view>

namespace deskview {

[[nodiscard]] bool glob_match(std::string_view pattern, std::string_view text) noexcept;

}  // namespace deskview
