#pragma once
// Where an application keeps its files on this platform.

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace platform {

// Per-user application data folder for `identifier` (Linux: ${XDG_DATA_HOME:-~/.local/share}/id;
// Windows: RoamingAppData\id). Not created.
[[nodiscard]] Result<std::filesystem::path> app_data_dir(std::string_view identifier);

// Per-user settings folder for `identifier` (Linux: ${XDG_CONFIG_HOME:-~/.config}/id; Windows:
// RoamingAppData\id, its data folder). Not created.
[[nodiscard]] Result<std::filesystem::path> app_config_dir(std::string_view identifier);

// Per-user folder for `identifier`'s machine-local files: logs, caches, engine data (Linux:
// ${XDG_STATE_HOME:-~/.local/state}/id; Windows: LocalAppData\id). Not created.
[[nodiscard]] Result<std::filesystem::path> app_local_dir(std::string_view identifier);

// Per-user log folder for `identifier`: "logs" in its local folder. Not created.
[[nodiscard]] Result<std::filesystem::path> app_log_dir(std::string_view identifier);

// The folder of the running executable.
[[nodiscard]] Result<std::filesystem::path> resource_dir();

// The UTF-8 text of `path`: on Linux its bytes as they are, on Windows its UTF-16 name converted.
// (A Windows path's narrow form would be in the code page, and throw on what it lacks.)
[[nodiscard]] inline std::string path_utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return {reinterpret_cast<const char*>(text.data()), text.size()};
}

// The path named by UTF-8 `text`. (A path made from a plain std::string would read it in the
// system's narrow code page on Windows, losing every character outside it.)
[[nodiscard]] inline std::filesystem::path utf8_path(std::string_view text) {
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

}  // namespace platform
