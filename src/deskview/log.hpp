#pragma once
// The process-wide logger. Every record has a target (who wrote it) and a level; records below
// the configured level, and every record written before the log facility is active, are dropped.

#include <fmt/format.h>

#include <string_view>

namespace deskview::log {

enum class Level { trace, debug, info, warn, error };

// Writes one record. Safe from any thread.
void write(Level level, std::string_view target, std::string_view message) noexcept;

// True when a record of `level` would reach the outputs (lets callers skip costly formatting).
[[nodiscard]] bool enabled(Level level) noexcept;

template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    write(Level::info, target, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    write(Level::warn, target, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    write(Level::error, target, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(Level::debug)) write(Level::debug, target, fmt::format(format, std::forward<Args>(args)...));
}

// The framework's own target.
inline constexpr std::string_view kTarget = "deskview";

}  // namespace deskview::log
