#pragma once
// The back-end's own log lines on standard output and standard error.

#include <cstdio>
#include <string_view>

namespace demo {

// Writes `text` as one time-stamped line and flushes it at once: the shell copies both streams
// into its log, and a line left in a buffer is lost when the shell ends us by force. The line goes
// out in one write, so lines from the server's threads never interleave.
void print_line(std::FILE* stream, std::string_view text);

}  // namespace demo
