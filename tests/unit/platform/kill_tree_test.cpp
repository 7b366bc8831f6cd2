// kill_tree(): the program and what it started are gone when it returns, with or without a job.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>

#include "platform/job.hpp"
#include "platform/process.hpp"
#include "test_support.hpp"

namespace {

using namespace platform_test;

enum class Setup { direct, guarded, guarded_and_assigned };

[[maybe_unused]] void PrintTo(Setup setup, std::ostream* out) {
    *out << (setup == Setup::direct ? "direct" : setup == Setup::guarded ? "guarded" : "assigned");
}

class KillTree : public ::testing::TestWithParam<Setup> {};

INSTANTIATE_TEST_SUITE_P(Platform, KillTree,
                         ::testing::Values(Setup::direct, Setup::guarded,
                                           Setup::guarded_and_assigned),
                         [](const auto& p) {
                             switch (p.param) {
                                 case Setup::direct: return "WithoutJob";
                                 case Setup::guarded: return "UnderJobUnassigned";
                                 case Setup::guarded_and_assigned: return "UnderJobAssigned";
                             }
                             return "";
                         });

TEST_P(KillTree, EndsTheProgramAndItsDescendants) {
    const bool guarded = GetParam() != Setup::direct;
    TempDir temp;
    std::optional<platform::Job> job;
    platform::LaunchOptions options = child_options({"tree", (temp / "pids").string(), "sleep"});
    if (guarded) {
        auto made = platform::Job::create();
        ASSERT_TRUE(made.ok()) << made.error().error.message;
        job.emplace(std::move(made.value()));
        options.job = &*job;
    }
    auto child = platform::spawn(options);
    ASSERT_TRUE(child.ok()) << child.error().message;
    if (GetParam() == Setup::guarded_and_assigned) {
        ASSERT_TRUE(job->assign(child.value()).ok());
    }
    const TreePids tree = await_tree(temp / "pids");
    const pid_t pid = static_cast<pid_t>(child.value().pid());
    const pid_t guard = guarded ? parent_of(pid) : 0;

    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(platform::kill_tree(child.value()).ok());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

    // It waits for the program itself; descendants die a moment later at most.
    EXPECT_TRUE(process_gone(pid));
    EXPECT_EQ(child.value().poll(), platform::ProcessState::exited);
    EXPECT_TRUE(eventually([&] { return process_gone(tree.grandchild); }));
    if (guarded) {
        // The guard holds the whole tree, also what setsid() and a double fork sent away.
        EXPECT_TRUE(eventually([&] { return process_gone(tree.orphan); }));
        // It stays on as the job's (now empty) guard until the job closes.
        EXPECT_FALSE(process_gone(guard));
        job.reset();
        EXPECT_TRUE(eventually([&] { return process_gone(guard); }));
        // How the program ended, told by the guard that reaped it.
        const auto status = child.value().exit_status();
        ASSERT_TRUE(status.ok()) << status.error().message;
        EXPECT_EQ(status.value(), (platform::ExitStatus{platform::ExitStatus::Kind::signal, SIGKILL}));
    } else {
        // Our own child: reaped, no zombie left with us, and its status kept.
        const auto status = child.value().exit_status();
        ASSERT_TRUE(status.ok()) << status.error().message;
        EXPECT_EQ(status.value(), (platform::ExitStatus{platform::ExitStatus::Kind::signal, SIGKILL}));
        errno = 0;
        EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
        // The orphan's parent had exited before the kill, so the parent links no longer lead
        // to it (the same holds for a tree kill on Windows).
        kill_leftover(tree.orphan);
    }
}

TEST(KillTreeOf, ProgramThatAlreadyEndedIsOnlyReaped) {
    auto child = platform::spawn(child_options({"exit", "0"}));
    ASSERT_TRUE(child.ok()) << child.error().message;
    const pid_t pid = static_cast<pid_t>(child.value().pid());
    ASSERT_TRUE(eventually([&] { return child.value().poll() == platform::ProcessState::exited; }));

    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(platform::kill_tree(child.value()).ok());
    EXPECT_TRUE(platform::kill_tree(child.value()).ok());  // a second time finds nothing and does no harm
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    errno = 0;
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(KillTreeOf, ProgramWhoseGuardIsStoppedEndsWithTheWholeTree) {
    TempDir temp;
    auto job = platform::Job::create();
    ASSERT_TRUE(job.ok()) << job.error().error.message;
    if (!job.value().enforcement().by_kernel) {
        GTEST_SKIP() << "without a namespace the tree outlives its guard: "
                     << job.value().enforcement().description;
    }
    platform::LaunchOptions options = child_options({"tree", (temp / "pids").string(), "sleep"});
    options.job = &job.value();
    auto child = platform::spawn(options);
    ASSERT_TRUE(child.ok()) << child.error().message;
    ASSERT_TRUE(job.value().assign(child.value()).ok());
    const TreePids tree = await_tree(temp / "pids");
    const pid_t pid = static_cast<pid_t>(child.value().pid());
    const pid_t guard = parent_of(pid);
    ASSERT_EQ(::kill(guard, SIGSTOP), 0);

    // The guard cannot answer; the tree goes all the same, within the usual budget.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(platform::kill_tree(child.value()).ok());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    for (const pid_t gone : {pid, tree.grandchild, tree.orphan, guard}) {
        EXPECT_TRUE(eventually([&] { return process_gone(gone); })) << gone;
        kill_leftover(gone);
    }
}

}  // namespace
