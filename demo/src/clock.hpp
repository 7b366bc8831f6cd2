#pragma once
// Wall-clock text in local time, the way people read it in the log and on the page.

#include <chrono>
#include <string>

namespace demo {

// `format` is a strftime pattern.
[[nodiscard]] std::string local_time_text(std::chrono::system_clock::time_point when, const char* format);

}  // namespace demo
