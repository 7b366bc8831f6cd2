#pragma once
// The shell's assembly: everything the program does hangs off what is registered here.

#include <memory>
#include <string>

#include "deskview/app.hpp"
#include "platform/result.hpp"

namespace app_lib {

// Registers the facilities, the supervision state, the commands and the two hooks, in that
// order, and builds the application on `runtime` from the compiled-in context.
[[nodiscard]] platform::Result<std::unique_ptr<deskview::App>, std::string> build_app(
    std::unique_ptr<deskview::Runtime> runtime);

// Builds and runs the application on this platform's runtime; ends the process. A failed build
// ends it with "error while running deskview application: " and the reason.
[[noreturn]] void run();

}  // namespace app_lib
