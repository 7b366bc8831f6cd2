#pragma once
// The back-end's command line: --port N, --data-dir PATH, --no-heartbeat-exit, in any order.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "problem.hpp"

namespace demo {

struct Options {
    // 0 asks the system for any free port; the port actually bound is printed and recorded.
    std::uint16_t port = 0;
    // Relative to the working folder when not absolute.
    std::filesystem::path data_dir = "data";
    // The real server ends itself when its page stops sending heartbeats unless told not to; the
    // demo has no heartbeat to miss, so it only accepts the flag.
    bool no_heartbeat_exit = false;
    bool help = false;
};

// `args` are the arguments after the program name. Each option takes its value as the next
// argument or after '=' (--port=8188). --port is required (unless help is asked for); an option
// given twice, an unknown argument or a bad value is an error.
[[nodiscard]] Outcome<Options> parse_options(const std::vector<std::string>& args);

[[nodiscard]] const char* usage_text();

}  // namespace demo
