#pragma once
// Small questions and requests to the operating system.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/result.hpp"

namespace platform {

// Total physical memory in bytes, or nothing when the system will not say.
[[nodiscard]] std::optional<std::uint64_t> total_memory_bytes() noexcept;

// Hands `url` to the system's default handler for its scheme, as one value that no command
// interpreter sees. Returns once the system has accepted the request; does not wait for the
// handler. The error carries the system's description of why it was refused.
[[nodiscard]] Result<void> open_url(const std::string& url);

// Replaces the running program with a fresh start of its own executable, with the same
// arguments. Returns only if that failed.
void restart_current_process() noexcept;

}  // namespace platform
