// What the get_platform_info command costs, with few and with many processes running: it reads one
// figure from the kernel and walks no process table, so the cost should not grow with them.
#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "app/commands.hpp"
#include "app/run.hpp"
#include "deskview/headless/headless_runtime.hpp"

namespace {

void get_platform_info(benchmark::State& state) {
    // The real assembly, with its folders out of the way.
    const auto home = std::filesystem::temp_directory_path() / "platform-info-bench";
    ::setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    // The instance it claims is its own, not that of a program the user has open.
    std::filesystem::create_directories(home);
    ::setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
    auto app = app_lib::build_app(std::make_unique<deskview::HeadlessRuntime>());
    if (!app) {
        state.SkipWithError(app.error().message.c_str());
        return;
    }

    std::vector<pid_t> sleepers;
    for (int i = 0; i < state.range(0); ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::pause();
            ::_exit(0);
        }
        if (pid > 0) sleepers.push_back(pid);
    }
    const nlohmann::json no_args = nlohmann::json::object();
    for (auto _ : state) {
        const deskview::Invocation call(*app.value(), "get_platform_info", no_args);
        benchmark::DoNotOptimize(app_lib::handle_command(call));
    }
    state.counters["extra_processes"] = static_cast<double>(sleepers.size());
    for (pid_t pid : sleepers) ::kill(pid, SIGKILL);
    for (pid_t pid : sleepers) ::waitpid(pid, nullptr, 0);
    app.value().reset();
    std::filesystem::remove_all(home);
}
BENCHMARK(get_platform_info)->Arg(0)->Arg(500)->Arg(2000);

}  // namespace

BENCHMARK_MAIN();
