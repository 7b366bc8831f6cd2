#pragma once
// The application icon compiled into the executable as a Win32 resource. No OS header here: the
// window runtimes include this.

#include <string>

#include "platform/result.hpp"

namespace platform {

// Loads icon group `resource` of the executable (a number such as "32512", or a resource name)
// at the system's icon size and small icon size, as the default icons of the program's windows
// (title bar and task bar). The icons are shared by the system and live as long as the process.
[[nodiscard]] Result<void> load_app_icon(const std::string& resource);

// The icons loaded last (HICONs), or null when none were.
[[nodiscard]] void* app_icon() noexcept;
[[nodiscard]] void* app_small_icon() noexcept;

}  // namespace platform
