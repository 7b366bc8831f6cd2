#include "app/run.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "app/backend.hpp"
#include "app/commands.hpp"
#include "app/log.hpp"
#include "app/logging.hpp"
#include "app/navigation_policy.hpp"
#include "app/print_settings_file.hpp"
#include "app/setup_hook.hpp"
#include "app/sidecar_state.hpp"
#include "app/supervisor.hpp"
#include "app/window_events.hpp"
#include "app_config.hpp"
#include "deskview/engine_environment.hpp"
#include "deskview/log_facility.hpp"
#include "platform/dialog.hpp"
#include "platform/environment.hpp"

namespace app_lib {

void prepare_environment() {
    platform::keep_user_environment();
    deskview::prepare_engine_environment();
}

deskview::Builder assemble(std::unique_ptr<deskview::Runtime> runtime, SupervisionSettings supervision) {
    deskview::Builder builder(std::move(runtime));
    builder.navigation_policy(NavigationPolicy(supervision.port));
    // While the supervisor's notice stands in the window, a page failure must not cover it.
    builder.on_page_failure([](deskview::App& app, deskview::Window& window, const deskview::PageFailure& failure) {
        return app.state<Supervisor>().take_page_failure(window, failure);
    });
    // An option, not a registration: build() acts on it before it initialises anything.
    builder.single_instance(app_config::app_identity().identifier);
    builder.print_settings(print_settings);
    builder.facility(deskview::process_facility())
        .facility(deskview::store_facility())
        .facility(deskview::shell_facility())
        .facility(deskview::log_facility(log_settings()))
        .manage<BackendEnds>()
        .manage<SharedSidecarState>(SidecarState(std::nullopt, std::nullopt, kBackendPort))
        // After the record, so that it is given up first: it stops watching before the record's
        // clean-up ends the back-end.
        .manage<Supervisor>(std::move(supervision))
        .invoke_handler(handle_command)
        .early_setup(early_setup)
        .setup(setup)
        .on_window_event(on_window_event);
    return builder;
}

platform::Result<std::unique_ptr<deskview::App>, deskview::BuildError> build_app(
    std::unique_ptr<deskview::Runtime> runtime, SupervisionSettings supervision) {
    return assemble(std::move(runtime), std::move(supervision)).build(app_config::generate_context());
}

std::string build_failure_message(const std::string& error) {
    return fmt::format("error while running {} application: {}", "deskview", error);
}

void end_second_start(const std::string& unanswered) {
    // The log file belongs to the instance that is running; this start only says what it did.
    deskview::log::Sinks sinks;
    sinks.standard_output = true;
    if (deskview::log::install(sinks)) {
        if (unanswered.empty())
            log::info("✅ 程序已在运行，已将其窗口带到前台");
        else
            log::warn("程序已在运行，但其窗口暂未响应: {}", unanswered);
    }
    std::exit(EXIT_SUCCESS);
}

void end_with_fatal_error(const std::string& error) {
    const std::string message = build_failure_message(error);
    std::fprintf(stderr, "%s\n", message.c_str());
    log::error("{}", message);
    // Nothing of the program is on screen, and a windowed program has no console.
    platform::show_error_message(app_config::app_identity().description, fmt::format("程序无法启动。\n\n{}", message));
    std::exit(EXIT_FAILURE);
}

void run() {
    auto app = build_app(deskview::default_runtime());
    if (!app) {
        if (app.error().kind == deskview::BuildError::Kind::another_instance) end_second_start(app.error().message);
        end_with_fatal_error(app.error().message);
    }
    deskview::run_to_exit(std::move(app).value(), end_with_fatal_error);
}

}  // namespace app_lib
