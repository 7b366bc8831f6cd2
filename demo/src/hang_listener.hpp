#pragma once
// The hang mode: a listener that takes every connection and then says nothing, like a server
// stuck before it answers anything. The shell's health wait has to give up on it by itself.

#include <cstdint>

#include "listening.hpp"
#include "problem.hpp"

namespace demo {

// Binds listen_host:port (0: any free port) and accepts forever, holding every connection open
// without reading from or writing to it. Returns only when the port cannot be bound.
[[nodiscard]] Outcome<void> serve_silently(std::uint16_t port, const OnListening& on_listening);

}  // namespace demo
