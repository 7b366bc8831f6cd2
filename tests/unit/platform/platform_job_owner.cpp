// A stand-in for the shell, for what a test process cannot do to itself: own a job and be
// killed, or watch its own children. Modes:
//   own [--fallback] [--as-user UID] CHILD_EXE WORDS...
//                              make a job (--fallback: the one a system without namespaces gets;
//                              --as-user: after dropping root for that user and its group), start
//                              CHILD_EXE WORDS... under it, assign it, print "ready <pid>
//                              <enforced-by-kernel 0|1> <enforcement>" and sleep until killed.
//                              A job that cannot be made: "job-error <message>", exit status 2
//   spawn-fails PROGRAM MODE [WORKDIR]
//                              MODE is "job" or "direct". Becomes a child subreaper (so every
//                              process the attempt leaves behind turns up as its child), starts
//                              PROGRAM, and prints "error <code> <message>" or "started"; then
//                              "clean" once it has no child process left (within 5 s), or
//                              "leftover"

#include <grp.h>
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

int own(int argc, char** argv) {
    int at = 2;
    bool fallback = false;
    for (; at < argc; ++at) {
        const std::string flag = argv[at];
        if (flag == "--fallback") {
            fallback = true;
        } else if (flag == "--as-user" && at + 1 < argc) {
            const auto id = static_cast<uid_t>(std::stoul(argv[++at]));
            if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0) return 6;
            // A change of user leaves the process undumpable, its /proc files root's; a user's
            // own processes are not like that.
            if (::prctl(PR_SET_DUMPABLE, 1L, 0L, 0L, 0L) != 0) return 6;
        } else {
            break;
        }
    }
    if (at >= argc) return 1;
    if (fallback) {
        platform::testing::inject_job_fault(platform::testing::JobFault::no_kernel_enforcement);
    }
    auto job = platform::Job::create();
    if (!job) {
        std::printf("job-error %s\n", job.error().error.message.c_str());
        return 2;
    }
    platform::LaunchOptions options;
    options.program = argv[at];
    options.args.assign(argv + at + 1, argv + argc);
    options.job = &job.value();
    auto child = platform::spawn(options);
    if (!child) return 3;
    if (!job.value().assign(child.value())) return 4;
    std::printf("ready %u %d %s\n", child.value().pid(), job.value().enforcement().by_kernel ? 1 : 0,
                job.value().enforcement().description.c_str());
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
    if (mode == "own") return own(argc, argv);
    if (mode == "spawn-fails" && (argc == 4 || argc == 5)) {
        return spawn_fails(argv[2], argv[3], argc == 5 ? argv[4] : nullptr);
    }
    std::fprintf(stderr,
                 "usage: platform_job_owner own [--fallback] [--as-user UID] CHILD_EXE WORDS... | spawn-fails PROGRAM job|direct "
                 "[WORKDIR]\n");
    return 1;
}
