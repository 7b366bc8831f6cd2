// A stand-in for the shell, for what a test process cannot do to itself: own a job and be
// killed, or watch its own children. Modes:
//   own CHILD_EXE PIDFILE      make a job, start CHILD_EXE "tree PIDFILE sleep" under it, assign
//                              it, print "ready <pid>" and sleep until killed
//   spawn-fails PROGRAM MODE [WORKDIR]
//                              MODE is "job" or "direct". Becomes a child subreaper (so every
//                              process the attempt leaves behind turns up as its child), starts
//                              PROGRAM, and prints "error <code> <message>" or "started"; then
//                              "clean" once it has no child process left (within 5 s), or
//                              "leftover"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "platform/job.hpp"
#include "platform/process.hpp"

namespace {

int own(const std::string& child_exe, const std::string& pidfile) {
    auto job = platform::Job::create();
    if (!job) return 2;
    platform::LaunchOptions options;
    options.program = child_exe;
    options.args = {"tree", pidfile, "sleep"};
    options.job = &job.value();
    auto child = platform::spawn(options);
    if (!child) return 3;
    if (!job.value().assign(child.value())) return 4;
    std::printf("ready %u\n", child.value().pid());
    std::fflush(stdout);
    for (;;) ::pause();
}

// True once this process has no child at all (reaping those that ended).
bool no_children_left() {
    for (;;) {
        const pid_t pid = ::waitpid(-1, nullptr, WNOHANG);
        if (pid > 0) continue;
        return pid < 0 && errno == ECHILD;
    }
}

int spawn_fails(const std::string& program, const std::string& mode, const char* workdir) {
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1L, 0L, 0L, 0L) != 0) return 5;
    std::optional<platform::Job> job;
    if (mode == "job") {
        auto made = platform::Job::create();
        if (!made) return 2;
        job.emplace(std::move(made.value()));
    }
    platform::LaunchOptions options;
    options.program = program;
    options.working_dir = workdir != nullptr ? workdir : "";
    options.job = job ? &*job : nullptr;
    {
        auto child = platform::spawn(options);
        if (child) {
            std::printf("started\n");
        } else {
            std::printf("error %d %s\n", child.error().code, child.error().message.c_str());
        }
    }
    // Under a job the guard leaves on its own once the Child is gone; give it time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool clean = no_children_left();
    while (!clean && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        clean = no_children_left();
    }
    std::printf(clean ? "clean\n" : "leftover\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "own" && argc == 4) return own(argv[2], argv[3]);
    if (mode == "spawn-fails" && (argc == 4 || argc == 5)) {
        return spawn_fails(argv[2], argv[3], argc == 5 ? argv[4] : nullptr);
    }
    std::fprintf(stderr,
                 "usage: platform_job_owner own CHILD_EXE PIDFILE | spawn-fails PROGRAM job|direct "
                 "[WORKDIR]\n");
    return 1;
}
