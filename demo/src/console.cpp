/*
 * Assembles time stamp, tag, text and newline in one string first, so that a single fwrite can
 * carry the line.
 */
#include "console.hpp"

#include <chrono>
#include <string>

#include "clock.hpp"

namespace demo {

void print_line(std::FILE* stream, std::string_view text) {
    std::string line = local_time_text(std::chrono::system_clock::now(), "%Y-%m-%d %H:%M:%S");
    line += " [inventory-backend] ";
    line += text;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}

}  // namespace demo
