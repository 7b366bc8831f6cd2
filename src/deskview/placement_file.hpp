#pragma once
// The file that keeps the windows' placements between runs: one small JSON document of its own,
// versioned, read strictly. Text in, records out; where the file lives is the store's business.

#include <map>
#include <string>
#include <string_view>

#include "deskview/placement.hpp"
#include "platform/result.hpp"

namespace deskview {

// Window label → its placement.
using Placements = std::map<std::string, WindowPlacement>;

// Larger files are not ours: read no further than this.
inline constexpr std::size_t kPlacementFileLimit = 64 * 1024;

[[nodiscard]] std::string placement_file_text(const Placements& placements);

// The placements in `text`, or why it is not a placement file of this version (damaged,
// truncated, another program's, out of range). Nothing of a file that fails is used.
[[nodiscard]] platform::Result<Placements, std::string> parse_placement_file(std::string_view text);

}  // namespace deskview
