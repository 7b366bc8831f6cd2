#include "app/logging.hpp"

namespace app_lib {

deskview::LogSettings log_settings() {
    deskview::LogSettings settings;
    settings.outputs = {
        {deskview::LogOutput::Kind::standard_output, std::nullopt},
        {deskview::LogOutput::Kind::log_folder, std::nullopt},
    };
    settings.level = deskview::log::Level::info;
    settings.max_file_size = kLogFileLimit;
    return settings;
}

}  // namespace app_lib
