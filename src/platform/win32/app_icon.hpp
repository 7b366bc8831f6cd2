#pragma once
// The application icon compiled into the executable as a Win32 resource. No OS header here: the
// window runtimes include this.

#include <string>

#include "platform/result.hpp"

namespace platform {

// Loads icon group `resource` of the executable (a number such as "32512", or a resource name)
// at the system's default icon size, as the default icon of the program's windows. The icon is
// shared by the system and lives as long as the process.
[[nodiscard]] Result<void> load_app_icon(const std::string& resource);

// The icon loaded last (an HICON), or null when none was.
[[nodiscard]] void* app_icon() noexcept;

}  // namespace platform
