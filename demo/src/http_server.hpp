#pragma once
// The back-end's HTTP side: health, the management page, the JSON data, and a record of every
// request.

#include <chrono>
#include <cstdint>

#include "inventory.hpp"
#include "listening.hpp"
#include "modes.hpp"
#include "problem.hpp"
#include "record.hpp"

namespace demo {

struct ServeSettings {
    std::uint16_t port = 0;
    const Inventory& inventory;
    const Modes& modes;
    Recorder& recorder;
    // The process start, from which unhealthy:N counts.
    std::chrono::steady_clock::time_point started;
};

// The status /api/health answers `since_start` after the start under `modes`.
[[nodiscard]] int health_status(const Modes& modes, std::chrono::steady_clock::duration since_start);

// Binds listen_host:port and serves until the process ends. Returns only when the port cannot be
// bound or the server stops; everything it refers to must live that long.
[[nodiscard]] Outcome<void> serve_http(const ServeSettings& settings, const OnListening& on_listening);

}  // namespace demo
