// What get_platform_info costs, with few and with many processes running: it reads one figure
// from the kernel and walks nothing, so the two should cost the same.
#include <benchmark/benchmark.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "app/commands.hpp"
#include "platform/system.hpp"

namespace {

void memory_figure(benchmark::State& state) {
    std::vector<pid_t> sleepers;
    for (int i = 0; i < state.range(0); ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::pause();
            ::_exit(0);
        }
        if (pid > 0) sleepers.push_back(pid);
    }
    for (auto _ : state) benchmark::DoNotOptimize(app_lib::memory_mebibytes(platform::total_memory_bytes()));
    state.counters["extra_processes"] = static_cast<double>(sleepers.size());
    for (pid_t pid : sleepers) ::kill(pid, SIGKILL);
    for (pid_t pid : sleepers) ::waitpid(pid, nullptr, 0);
}
BENCHMARK(memory_figure)->Arg(0)->Arg(500)->Arg(2000);

}  // namespace

BENCHMARK_MAIN();
