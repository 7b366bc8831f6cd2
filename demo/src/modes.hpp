#pragma once
// Test behaviours chosen by DEMO_BACKEND_MODE, a comma-separated list of tokens such as
// "unhealthy:3,grandchild". Empty or absent means a normal, well-behaved server.

#include <chrono>
#include <optional>
#include <string_view>

#include "problem.hpp"

namespace demo {

struct Modes {
    // Health answers 503 until this much time has passed since the start (unhealthy:N).
    std::optional<std::chrono::milliseconds> unhealthy_for;
    // Health answers 204 forever (no-content).
    bool no_content = false;
    // Wait this long before binding the port (bind-delay:N).
    std::optional<std::chrono::milliseconds> bind_delay;
    // Accept connections but never read or answer (hang).
    bool hang = false;
    // Exit at once with this code, before binding (exit:N).
    std::optional<int> exit_code;
    // Write this many MiB to stdout and to stderr before binding (flood:M).
    std::optional<unsigned> flood_mib;
    // Leave a sleeping child and a setsid() grandchild behind (grandchild).
    bool grandchild = false;
    // Exit by itself this long after the start (exit-after:N).
    std::optional<std::chrono::milliseconds> exit_after;
    // The page asks for /api/loaded once the window's load event fired (load-beacon), so that a
    // benchmark sees in the record when the page was really loaded, not just requested.
    bool load_beacon = false;
};

// Durations are in seconds and may have a fraction (unhealthy:0.5); exit codes are 0..255; flood
// sizes are whole MiB up to 4096. Blanks around tokens and empty tokens are ignored; an unknown
// token, a missing or extra argument or a bad number is an error. A token given twice keeps its
// last value.
[[nodiscard]] Outcome<Modes> parse_modes(std::string_view text);

}  // namespace demo
