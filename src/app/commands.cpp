#include "app/commands.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "app/backend.hpp"
#include "app/log.hpp"
#include "app/sidecar_state.hpp"
#include "app/supervisor.hpp"
#include "deskview/app.hpp"
#include "platform/system.hpp"

namespace app_lib {

namespace {

using deskview::CommandError;
using deskview::CommandReply;
using deskview::Invocation;
using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::string_view kStatusVersion = "2.0.0";
// Fixed when the program is built, for the platform it is built for.
constexpr std::string_view kBuildArch = INVENTORY_TARGET_ARCH;
constexpr std::string_view kBuildOs = INVENTORY_TARGET_OS;

CommandReply app_version(const Invocation& call) { return ordered_json(deskview::to_string(call.app().identity().version)); }

CommandReply get_platform_info(const Invocation&) {
    // json keeps its members sorted by key (arch, os, total_memory_mb), and the reply keeps
    // that order.
    return ordered_json(json{{"os", kBuildOs},
                             {"arch", kBuildArch},
                             {"total_memory_mb", memory_mebibytes(platform::total_memory_bytes())}});
}

CommandReply get_sidecar_status(const Invocation& call) {
    SidecarStatus status;
    {
        auto state = call.app().state<SharedSidecarState>().lock();
        // A poll that fails counts as not running; an exited child stays recorded.
        status.running = state->child && state->child->poll() == platform::ProcessState::running;
        status.port = state->port;
    }
    status.version = kStatusVersion;
    ordered_json answer;
    answer["running"] = status.running;
    answer["port"] = status.port;
    answer["version"] = status.version;
    return answer;
}

CommandReply stop_sidecar(const Invocation& call) {
    // A stop asked for is never answered by a restart.
    call.app().state<Supervisor>().stopping_deliberately();
    auto state = call.app().state<SharedSidecarState>().lock();
    const auto killed = kill_backend(*state);
    if (!killed) return ordered_json("Sidecar 未运行");
    // A back-end that still serves must not be reported stopped. The job stays open, so it
    // still ends with the shell.
    if (!killed->ended) {
        const std::string failure = fmt::format("停止 Sidecar 失败: {}", killed->ended.error().message);
        log::error("❌ {}", failure);
        return CommandError{failure};
    }
    log::info("Sidecar 已停止");
    return ordered_json("Sidecar 已停止");
}

CommandReply open_url(const Invocation& call) {
    const auto url = call.arg<std::string>("url");
    if (auto opened = platform::open_url(url); !opened)
        return CommandError{fmt::format("打开URL失败: {}", opened.error().message)};
    return ordered_json(nullptr);
}

struct Command {
    std::string_view name;
    CommandReply (*run)(const Invocation&);
};

constexpr std::array kCommands{
    Command{"app_version", app_version},
    Command{"get_platform_info", get_platform_info},
    Command{"get_sidecar_status", get_sidecar_status},
    Command{"stop_sidecar", stop_sidecar},
    Command{"open_url", open_url},
};

}  // namespace

std::uint64_t memory_mebibytes(std::optional<std::uint64_t> bytes) noexcept { return bytes.value_or(0) >> 20; }

std::optional<CommandReply> handle_command(const Invocation& call) {
    for (const Command& command : kCommands)
        if (command.name == call.name()) return command.run(call);
    return std::nullopt;
}

}  // namespace app_lib
