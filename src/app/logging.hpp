#pragma once

#include <cstdint>

#include "deskview/log_facility.hpp"

namespace app_lib {

// Both the shell's log and the back-end's output log stay below this size.
inline constexpr std::uint64_t kLogFileLimit = 40000;

// Standard output, then the product's log file in the per-user log folder; info and above.
[[nodiscard]] deskview::LogSettings log_settings();

}  // namespace app_lib
