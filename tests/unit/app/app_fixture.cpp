/*
 * Builds the application on a headless runtime, runs its event loop under a time limit, and gives
 * tests small helpers for processes, log text and ports. The constructor hands the runtime to the
 * builder and keeps a bare pointer to it, which is good only as long as its owner lives. After a
 * successful build, when() adds polling timers to the list that run() empties once the loop has
 * ended.
 */
#include "app_fixture.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app_config.hpp"

namespace app_lib::testing_support {

AssembledApp::AssembledApp(SupervisionSettings settings, const std::function<void(deskview::Builder&)>& adjust,
                           const std::function<void(deskview::HeadlessRuntime&)>& prepare) {
    auto headless = std::make_unique<deskview::HeadlessRuntime>();
    // Taken before the move below, which leaves the local pointer empty.
    runtime = headless.get();
    if (prepare) prepare(*runtime);
    deskview::Builder builder = assemble(std::move(headless), std::move(settings));
    if (adjust) adjust(builder);
    auto built = builder.build(app_config::generate_context());
    if (built)
        app = std::move(built).value();
    else
        build_error = built.error();
    // A failed build took the runtime with it.
    if (!app) runtime = nullptr;
}

int AssembledApp::run(std::chrono::seconds limit) {
    deskview::ScheduledPtr limiter = app->start_timer(limit, [this] {
        ADD_FAILURE() << "the application was still running after the test's time limit";
        // Ends the loop with a code of its own; the failure recorded above fails the test whatever
        // the caller does with the code.
        app->exit(99);
    });
    const auto ran = app->run();
    // The timers' callbacks point into this object and into the test's locals, so their handles
    // are dropped as soon as the loop is over.
    limiter.reset();
    waits_.clear();
    if (!ran) {
        ADD_FAILURE() << "fatal: " << ran.error();
        return -1;
    }
    return ran.value();
}

void AssembledApp::when(std::function<bool()> condition, std::function<void()> then) {
    // A chain of timers that looks until the condition holds; it lives as long as the test's run.
    auto look = std::make_shared<std::function<void()>>();
    *look = [this, condition = std::move(condition), then = std::move(then), look_ref = std::weak_ptr(look)] {
        if (condition()) return then();
        // The function holds itself only weakly, or it would own itself and never be freed. Each
        // pending timer holds the strong reference, which is passed on until the condition is
        // true.
        if (auto again = look_ref.lock()) waits_.push_back(app->start_timer(std::chrono::milliseconds(10), [again] { (*again)(); }));
    };
    waits_.push_back(app->start_timer(std::chrono::milliseconds(10), [look] { (*look)(); }));
}

bool ended_within_5s(std::uint32_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        // Signal 0 delivers nothing and only tests whether the pid can be signalled.
        if (::kill(static_cast<pid_t>(pid), 0) != 0) return true;
        // A zombie still accepts signal 0, so the state, the third field of its stat line,
        // decides.
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string pid_field, comm, state;
        if (stat >> pid_field >> comm >> state && state == "Z") return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    // Moving on by one character counts overlapping matches too: "aa" occurs twice in "aaa".
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so bind lets the kernel pick a free one, which getsockname then reads
    // back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

}  // namespace app_lib::testing_support
