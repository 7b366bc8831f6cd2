/*
 * Formats a time point as local time, in whole seconds, through a fixed stack buffer.
 */
#include "clock.hpp"

#include <ctime>

#include "os.hpp"

namespace demo {

std::string local_time_text(std::chrono::system_clock::time_point when, const char* format) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    const std::tm parts = local_parts(seconds);
    char text[64];
    const std::size_t length = std::strftime(text, sizeof text, format, &parts);
    // Text longer than 63 bytes makes strftime return 0, so the result is empty.
    return std::string(text, length);
}

}  // namespace demo
