#pragma once
// The shell's assembly: everything the program does hangs off what is registered here.

#include <memory>
#include <string>

#include "app/supervisor.hpp"
#include "deskview/app.hpp"
#include "platform/result.hpp"

namespace app_lib {

// First thing in main, while this is the only thread: keeps the user's environment for the
// programs started on the user's behalf (the back-end, a link's handler), then sets the engine's
// own variables, which those programs thus never see.
void prepare_environment();

// One instance per user (claimed when built), then registers, in this order, the process, store,
// shell and log facilities, the supervision state, the commands, the early set-up hook (the
// back-end's start, before the engine's), the set-up hook and the window-event hook, on `runtime`.
[[nodiscard]] deskview::Builder assemble(std::unique_ptr<deskview::Runtime> runtime, SupervisionSettings supervision = {});

// The assembly built from the compiled-in context.
[[nodiscard]] platform::Result<std::unique_ptr<deskview::App>, deskview::BuildError> build_app(
    std::unique_ptr<deskview::Runtime> runtime, SupervisionSettings supervision = {});

// The fatal message of a failed build.
[[nodiscard]] std::string build_failure_message(const std::string& error);

// The fatal end of a start that cannot go on (the build failed, or the engine could not make the
// window): the message on standard error, in the log and in a dialog, then exit status 1.
[[noreturn]] void end_with_fatal_error(const std::string& error);

// Ends a start that found the program already running (BuildError::Kind::another_instance, with
// its message): one record on standard output only, then exit status 0.
[[noreturn]] void end_second_start(const std::string& unanswered);

// Builds and runs the application on this platform's runtime; ends the process. A failed build
// ends it with "error while running deskview application: " and the reason.
[[noreturn]] void run();

}  // namespace app_lib
