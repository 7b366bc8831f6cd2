#pragma once
// A facility is a built-in service with a page-side script and operations that pages call as
// "<facility>:<operation>" (subject to the command gate like everything else).

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <string_view>

#include "deskview/command.hpp"
#include "deskview/context.hpp"
#include "platform/result.hpp"

namespace deskview {

class Facility {
public:
    virtual ~Facility() = default;
    [[nodiscard]] virtual std::string_view name() const noexcept = 0;
    // Called once while the application is built, in registration order. An error fails the
    // build; its text ends up in the fatal message.
    [[nodiscard]] virtual platform::Result<void, std::string> init(const Context&) { return {}; }
    // Injected into every main-frame document after the framework's own script.
    [[nodiscard]] virtual std::string page_script() const { return {}; }
    // Nothing when the operation does not exist.
    [[nodiscard]] virtual std::optional<CommandReply> call(std::string_view operation, const Invocation& call) = 0;
};

// The four built-in facilities, with their default settings.
[[nodiscard]] std::unique_ptr<Facility> process_facility();
[[nodiscard]] std::unique_ptr<Facility> store_facility();
[[nodiscard]] std::unique_ptr<Facility> shell_facility();

}  // namespace deskview
