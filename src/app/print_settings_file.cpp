#include "app/print_settings_file.hpp"

#include "app/log.hpp"
#include "app_config.hpp"
#include "platform/paths.hpp"

namespace app_lib {

deskview::PrintSettings print_settings() {
    const auto folder = platform::app_config_dir(app_config::app_identity().identifier);
    if (!folder) return {};
    const auto file = folder.value() / "printing.json";
    deskview::PrintSettingsRead read = deskview::read_print_settings(file);
    for (const std::string& problem : read.problems)
        log::warn("打印设置文件 {}: {}", platform::path_utf8(file), problem);
    return std::move(read.settings);
}

}  // namespace app_lib
