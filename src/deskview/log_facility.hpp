#pragma once
// The logging facility: installs the process-wide logger when the application is built.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "deskview/facility.hpp"
#include "deskview/log.hpp"
#include "platform/result.hpp"

namespace deskview {

struct LogOutput {
    enum class Kind {
        standard_output,
        // A file named `file_name` (default: the product name with ".log") in the
        // application's per-user log folder.
        log_folder,
    };
    Kind kind;
    std::optional<std::string> file_name;
};

// The size past which a log file is started afresh, unless the application chooses another.
inline constexpr std::uint64_t kDefaultMaxLogFileSize = 40000;

struct LogSettings {
    std::vector<LogOutput> outputs;
    log::Level level = log::Level::info;
    std::uint64_t max_file_size = kDefaultMaxLogFileSize;
};

// The logger itself, without a facility around it (tests install one directly).
namespace log {
struct Sinks {
    bool standard_output = false;
    std::optional<std::filesystem::path> file;
    std::uint64_t max_file_size = kDefaultMaxLogFileSize;
    Level level = Level::info;
};
// Opens the outputs and makes them the process-wide logger. Nothing is installed on failure.
[[nodiscard]] platform::Result<void, std::string> install(const Sinks& sinks);
// Drops the process-wide logger; later records are lost until the next install.
void uninstall() noexcept;
// One record as it appears in every output, line feed included (UTC time stamp).
[[nodiscard]] std::string format_record(Level level, std::string_view target, std::string_view message,
                                        std::chrono::system_clock::time_point when);
}  // namespace log

[[nodiscard]] std::unique_ptr<Facility> log_facility(LogSettings settings);

}  // namespace deskview
