#pragma once
// The native commands pages may call (when the gate lets them through).

#include <cstdint>
#include <optional>
#include <string>

#include "deskview/command.hpp"

namespace app_lib {

// What get_sidecar_status answers; members in this order.
struct SidecarStatus {
    bool running = false;
    std::uint16_t port = 0;
    std::string version;
};

// Answers app_version, get_platform_info, get_sidecar_status, stop_sidecar and open_url
// (compared in that order, exactly, case included); nothing for any other name.
[[nodiscard]] std::optional<deskview::CommandReply> handle_command(const deskview::Invocation& call);

// Total physical memory in whole mebibytes, rounded down; 0 when unknown.
[[nodiscard]] std::uint64_t memory_mebibytes(std::optional<std::uint64_t> bytes) noexcept;

}  // namespace app_lib
