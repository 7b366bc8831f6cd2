#pragma once
// The real assembly on the headless runtime, with its folders in a temporary home.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "app/run.hpp"
#include "app/sidecar_state.hpp"
#include "app/supervisor.hpp"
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
    deskview::HeadlessRuntime* runtime = nullptr;
    std::unique_ptr<deskview::App> app;
    // Why the build failed, when it did (`app` is then empty).
    std::optional<deskview::BuildError> build_error;

    // `adjust` may change the assembly before it is built (another set-up hook, say), and `prepare`
    // the runtime (a failure to come).
    explicit AssembledApp(SupervisionSettings settings = {}, const std::function<void(deskview::Builder&)>& adjust = {},
                          const std::function<void(deskview::HeadlessRuntime&)>& prepare = {});
    ~AssembledApp() {
        app.reset();
        deskview::log::uninstall();
    }

    std::filesystem::path log_file() const {
        return home.path() / "state/com.marbeck.inventory/logs/MarbeckInventory.log";
    }
    std::string log_text() const { return test::read_file(log_file()); }
    SharedSidecarState& state() const { return app->state<SharedSidecarState>(); }
    Supervisor& supervisor() const { return app->state<Supervisor>(); }
    deskview::HeadlessWindow& window() const { return *runtime->window("main"); }

    // Runs the event loop to its end; a run that outlasts `limit` is ended, and the test fails.
    int run(std::chrono::seconds limit = std::chrono::seconds(60));
    // Runs `then` on the loop as soon as `condition` holds (looked at every 10 ms).
    void when(std::function<bool()> condition, std::function<void()> then);

private:
    std::vector<deskview::ScheduledPtr> waits_;
};

// For tests of the assembly's parts: the product's start-up, which the early set-up hook begins
// while the application is built (the back-end's launch and wait), is left out.
inline void without_start_up(deskview::Builder& builder) { builder.early_setup({}); }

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

// How often `what` occurs in `text`.
std::size_t count(const std::string& text, const std::string& what);

// A loopback TCP port nobody listens on (bound, then closed).
std::uint16_t free_port();

}  // namespace app_lib::testing_support
