#pragma once
// Where an application keeps its files on this platform.

#include <filesystem>
#include <string_view>

#include "platform/result.hpp"

namespace platform {

// Per-user application data folder for `identifier` (Linux: ${XDG_DATA_HOME:-~/.local/share}/id;
// Windows: RoamingAppData\id). Not created.
[[nodiscard]] Result<std::filesystem::path> app_data_dir(std::string_view identifier);

// Per-user folder for `identifier`'s machine-local files: logs, caches, engine data (Linux:
// ${XDG_STATE_HOME:-~/.local/state}/id; Windows: LocalAppData\id). Not created.
[[nodiscard]] Result<std::filesystem::path> app_local_dir(std::string_view identifier);

// Per-user log folder for `identifier`: "logs" in its local folder. Not created.
[[nodiscard]] Result<std::filesystem::path> app_log_dir(std::string_view identifier);

// The folder of the running executable.
[[nodiscard]] Result<std::filesystem::path> resource_dir();

}  // namespace platform
