#pragma once
// The real assembly on the headless runtime, with its folders in a temporary home.

#include <memory>

#include "app/run.hpp"
#include "app/sidecar_state.hpp"
#include "deskview/headless/headless_runtime.hpp"
#include "deskview/log_facility.hpp"
#include "platform/process.hpp"
#include "test_support.hpp"

namespace app_lib::testing_support {

struct AssembledApp {
    test::TempDir home;
    test::ScopedEnv state_home{"XDG_STATE_HOME", (home.path() / "state").c_str()};
    test::ScopedEnv data_home{"XDG_DATA_HOME", (home.path() / "data").c_str()};
    // The assembly claims the program's instance: this one, not that of a program the user has open.
    test::ScopedEnv runtime_dir{"XDG_RUNTIME_DIR", home.path().c_str()};
    std::unique_ptr<deskview::App> app;

    AssembledApp() {
        auto built = build_app(std::make_unique<deskview::HeadlessRuntime>());
        if (built) app = std::move(built).value();
    }
    ~AssembledApp() {
        app.reset();
        deskview::log::uninstall();
    }

    std::string log_text() const {
        return test::read_file(home.path() / "state/com.marbeck.inventory/logs/MarbeckInventory.log");
    }
    SharedSidecarState& state() const { return app->state<SharedSidecarState>(); }
};

// A process that sleeps until killed, for a back-end stand-in.
inline platform::Child sleeper(platform::Job* job = nullptr) {
    platform::LaunchOptions options;
    options.program = "/bin/sleep";
    options.args = {"300"};
    options.working_dir = "/";
    options.job = job;
    auto child = platform::spawn(options);
    if (!child) throw std::runtime_error(child.error().message);
    return std::move(child).value();
}

// True once `pid` no longer runs (gone, or a zombie), waiting up to five seconds.
bool ended_within_5s(std::uint32_t pid);

}  // namespace app_lib::testing_support
