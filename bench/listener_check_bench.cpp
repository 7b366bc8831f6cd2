// What one listener check costs (is the server on the port the back-end's?), with few and with
// many processes running. The back-end's own listener is found in its own descriptor table, so
// that cost should not grow with the processes; a listener held by the back-end's child costs a
// walk of the back-end's tree where the kernel lists children, else the scan of every process;
// another program's listener always costs that scan, which names it.
//
// Re-runs itself as the back-end: `listener_check_bench --listen self|child PORT`.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/job.hpp"
#include "platform/listeners.hpp"
#include "platform/process.hpp"
#include "platform/unique_fd.hpp"

namespace {

using Kind = platform::ListenerOwner::Kind;

// A listening socket on 127.0.0.1:`port` (0: any free port); its port is put back in `port`.
platform::UniqueFd listen_on(std::uint16_t& port) {
    platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int yes = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    where.sin_port = htons(port);
    socklen_t size = sizeof where;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || ::listen(fd.get(), 4) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&where), &size) != 0)
        return {};
    port = ntohs(where.sin_port);
    return fd;
}

[[noreturn]] void serve(const std::string& how, std::uint16_t port) {
    if (how == "child" && ::fork() != 0)
        for (;;) ::pause();
    const platform::UniqueFd fd = listen_on(port);
    if (!fd) std::_Exit(3);
    for (;;) ::pause();
}

// Processes that only sleep, ended with the benchmark.
class Sleepers {
public:
    explicit Sleepers(int count) {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::pause();
                ::_exit(0);
            }
            if (pid > 0) pids_.push_back(pid);
        }
    }
    Sleepers(const Sleepers&) = delete;
    Sleepers& operator=(const Sleepers&) = delete;
    ~Sleepers() {
        for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
        for (const pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
    }
    [[nodiscard]] std::size_t count() const { return pids_.size(); }

private:
    std::vector<pid_t> pids_;
};

enum Holder { backend = 0, backend_child = 1, other_program = 2 };

void listener_check(benchmark::State& state) {
    const auto holder = static_cast<Holder>(state.range(0));
    // First, so that they hold none of the sockets below: they stand for the other programs of a
    // desktop, not for workers of the listener.
    const Sleepers sleepers(static_cast<int>(state.range(1)));
    std::uint16_t backend_port = 0;
    {
        // A port that was free a moment ago; the back-end binds it again.
        const platform::UniqueFd probe = listen_on(backend_port);
    }
    auto job = platform::Job::create();
    if (!job) {
        state.SkipWithError(job.error().error.message.c_str());
        return;
    }
    platform::LaunchOptions options;
    options.program = std::filesystem::read_symlink("/proc/self/exe");
    options.args = {"--listen", holder == backend_child ? "child" : "self", std::to_string(backend_port)};
    options.job = &job.value();
    auto child = platform::spawn(options);
    if (!child || !job.value().assign(child.value())) {
        state.SkipWithError("cannot start the back-end");
        return;
    }
    // Another program's listener: this process's own, on a port of its own.
    std::uint16_t checked_port = backend_port;
    platform::UniqueFd own;
    if (holder == other_program) {
        checked_port = 0;
        own = listen_on(checked_port);
    }
    const Kind expected = holder == other_program ? Kind::foreign : Kind::ours;
    // The kind seen on 127.0.0.1, or nobody when the system would not list the sockets.
    auto check = [&] {
        auto result = platform::loopback_listeners(checked_port, &child.value(), &job.value());
        return result ? result.value().ipv4.kind : Kind::nobody;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (check() != expected && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    Kind seen = Kind::nobody;
    for (auto _ : state) {
        seen = check();
        benchmark::DoNotOptimize(seen);
    }
    state.counters["extra_processes"] = static_cast<double>(sleepers.count());
    (void)platform::kill_tree(child.value());
    if (seen != expected) state.SkipWithError("the check did not see the listener as expected");
}
BENCHMARK(listener_check)
    ->ArgNames({"holder", "extra"})
    ->ArgsProduct({{backend, backend_child, other_program}, {0, 2000}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--listen")
        serve(argv[2], static_cast<std::uint16_t>(std::atoi(argv[3])));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
