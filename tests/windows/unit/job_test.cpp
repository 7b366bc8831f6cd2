// The kill-on-close job and the tree kill, against real process trees.

#include <gtest/gtest.h>

#include <string>

#include "platform/job.hpp"
#include "platform/process.hpp"
#include "platform/win32/child_impl.hpp"
#include "win_test_support.hpp"

namespace {

using namespace std::chrono_literals;
using wintest::Output;

// A "sleeper-parent" helper (a process with a child of its own), its drain and its child's id.
struct Tree {
    platform::Child parent;
    Output output;
    DWORD child_pid = 0;
    wintest::HeldProcess child;
};

DWORD first_number(const std::string& text, std::size_t line) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < line; ++i) at = text.find('\n', at) + 1;
    return static_cast<DWORD>(std::stoul(text.substr(at)));
}

// Starts a sleeper-parent; with `job`, started for the job and assigned to it.
std::unique_ptr<Tree> start_tree(platform::Job* job) {
    auto parent = wintest::start_helper({"sleeper-parent"}, {}, job);
    EXPECT_TRUE(parent.ok());
    if (!parent) return nullptr;
    auto tree = std::unique_ptr<Tree>(new Tree{std::move(parent).value(), {}, 0, {}});
    if (job != nullptr) {
        EXPECT_TRUE(job->assign(tree->parent).ok());
    }
    tree->output.attach(tree->parent);
    EXPECT_TRUE(tree->output.wait_for("\n", 30s));
    tree->child_pid = first_number(tree->output.text(), 0);
    tree->child = wintest::HeldProcess(tree->child_pid);
    return tree;
}

TEST(Job, ClosingItEndsEveryMemberAndTheirChildren) {
    auto job = platform::Job::create();
    ASSERT_TRUE(job.ok()) << job.error().error.message;
    auto tree = start_tree(&job.value());
    ASSERT_TRUE(tree);
    EXPECT_TRUE(wintest::still_running_after(tree->parent.pid(), 100ms));
    EXPECT_TRUE(tree->child.running_after(100ms));

    { const platform::Job closed = std::move(job).value(); }
    EXPECT_FALSE(wintest::still_running_after(tree->parent.pid(), 10s));
    EXPECT_FALSE(tree->child.running_after(10s));
}

TEST(Job, AProgramStartedForItRunsOnlyOnceAssignedSoWhatItStartsAtOnceIsAMember) {
    auto job = platform::Job::create();
    ASSERT_TRUE(job.ok()) << job.error().error.message;
    // The sleeper-parent starts its child as its first act. However long the caller takes to
    // assign it, that child must not be born outside the job.
    auto parent = wintest::start_helper({"sleeper-parent"}, {}, &job.value());
    ASSERT_TRUE(parent.ok()) << parent.error().message;
    Output output;
    output.attach(parent.value());
    EXPECT_FALSE(output.wait_for("\n", 3s)) << "it ran before it was assigned";

    ASSERT_TRUE(job.value().assign(parent.value()).ok());
    ASSERT_TRUE(output.wait_for("\n", 30s)) << "it never ran after the assignment";
    const wintest::HeldProcess child(first_number(output.text(), 0));
    { const platform::Job closed = std::move(job).value(); }
    EXPECT_FALSE(wintest::still_running_after(parent.value().pid(), 10s));
    EXPECT_FALSE(child.running_after(10s)) << "its child was outside the job";
    child.end();
}

TEST(Job, AProgramStartedForItRunsAlsoWhenTheAssignmentFails) {
    auto job = platform::Job::create();
    ASSERT_TRUE(job.ok()) << job.error().error.message;
    auto child = wintest::start_helper({"echo", "ran"}, {}, &job.value());
    ASSERT_TRUE(child.ok()) << child.error().message;
    Output output;
    output.attach(child.value());
    platform::testing::inject_job_fault(platform::testing::JobFault::assign);
    const auto assigned = job.value().assign(child.value());
    platform::testing::inject_job_fault(platform::testing::JobFault::none);
    EXPECT_FALSE(assigned.ok());
    EXPECT_TRUE(output.wait_for("\"ran\"", 30s)) << "it was left suspended: " << output.text();
    EXPECT_TRUE(wintest::wait_exited(child.value(), 30s));
}

TEST(Job, TheOwnersEndByForceEndsTheJob) {
    // job-owner is a stand-in shell: it owns a job with a sleeper-parent (and its child) in it.
    auto owner = wintest::start_helper({"job-owner"});
    ASSERT_TRUE(owner.ok());
    Output output;
    output.attach(owner.value());
    ASSERT_TRUE(output.wait_for("\n", 30s));
    for (int i = 0; i < 1500; ++i) {
        const std::string text = output.text();
        if (std::count(text.begin(), text.end(), '\n') >= 2) break;
        ::Sleep(20);
    }
    const wintest::HeldProcess member(first_number(output.text(), 0));
    const wintest::HeldProcess members_child(first_number(output.text(), 1));
    ASSERT_TRUE(member.running_after(100ms));

    // What Task Manager's "End task" or a crash does: no clean-up code of the owner runs.
    ASSERT_TRUE(::TerminateProcess(owner.value().impl().process.get(), 9));
    EXPECT_FALSE(member.running_after(10s));
    EXPECT_FALSE(members_child.running_after(10s));
}

TEST(Job, FaultSeamFailsTheChosenStep) {
    using platform::testing::JobFault;
    struct Case {
        JobFault fault;
        bool created;
        platform::JobError::Stage stage;
    };
    const Case cases[] = {
        {JobFault::create, false, platform::JobError::Stage::create},
        {JobFault::configure, false, platform::JobError::Stage::configure},
        {JobFault::assign, true, {}},
    };
    for (const Case& c : cases) {
        platform::testing::inject_job_fault(c.fault);
        auto job = platform::Job::create();
        platform::testing::inject_job_fault(JobFault::none);
        ASSERT_EQ(job.ok(), c.created);
        if (!c.created) {
            EXPECT_EQ(job.error().stage, c.stage);
            EXPECT_FALSE(job.error().error.message.empty());
            continue;
        }
        auto child = wintest::start_helper({"sleep"});
        ASSERT_TRUE(child.ok());
        platform::testing::inject_job_fault(c.fault);
        EXPECT_FALSE(job.value().assign(child.value()).ok());
        platform::testing::inject_job_fault(JobFault::none);
        wintest::terminate(child.value().pid());
    }
}

TEST(KillTree, EndsTheProgramAndWhatItStarted) {
    // Without a job: only the kill itself can end the child. (Wine's taskkill refuses /T and
    // ends nothing; then the program and its tree are ended by kill_tree itself.)
    auto tree = start_tree(nullptr);
    ASSERT_TRUE(tree);
    const auto started = std::chrono::steady_clock::now();
    const auto killed = platform::kill_tree(tree->parent);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s) << "kill_tree must not hang";
    EXPECT_TRUE(killed.ok()) << killed.error().message;
    EXPECT_EQ(tree->parent.poll(), platform::ProcessState::exited);
    EXPECT_FALSE(tree->child.running_after(10s));
    tree->child.end();
}

TEST(KillTree, AnExitedProgramIsNoError) {
    auto child = wintest::start_helper({"exit", "0"});
    ASSERT_TRUE(child.ok());
    ASSERT_TRUE(wintest::wait_exited(child.value(), 30s));
    EXPECT_TRUE(platform::kill_tree(child.value()).ok());
    EXPECT_EQ(child.value().poll(), platform::ProcessState::exited);
}

TEST(KillTree, SaysWhetherTheProgramEndedAndOtherwiseGivesTheSystemsText) {
    auto started = wintest::start_helper({"sleep"});
    ASSERT_TRUE(started.ok());
    // A handle that may wait and ask, but not end: what a process of another user or a
    // protected one gives us. Our own attempt through it fails; taskkill opens a handle of its
    // own, which ends the program on Windows and Wine 10 but not on Wine 8. Either way the
    // answer must be the truth.
    HANDLE limited = nullptr;
    ASSERT_TRUE(::DuplicateHandle(::GetCurrentProcess(), started.value().impl().process.get(), ::GetCurrentProcess(),
                                  &limited, SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 0));
    const platform::Child child(std::make_unique<platform::Child::Impl>(
        platform::UniqueWinHandle(limited), started.value().pid(), platform::UniqueWinHandle(), platform::UniqueWinHandle()));
    const auto killed = platform::kill_tree(child);
    if (killed.ok()) {
        EXPECT_TRUE(wintest::wait_exited(started.value(), 30s)) << "kill_tree said it ended the program";
        return;
    }
    EXPECT_EQ(killed.error().code, ERROR_ACCESS_DENIED);
    EXPECT_FALSE(killed.error().message.empty());
    EXPECT_EQ(started.value().poll(), platform::ProcessState::running);
    wintest::terminate(started.value().pid());
}

TEST(KillTree, RunsTheSystemsTaskkillNotOnePlantedBesideTheProgram) {
    // A taskkill.exe in the current folder would run if it were started by bare name.
    const wintest::TempDir dir(L"planted");
    std::filesystem::copy_file(wintest::helper(), dir.path() / L"taskkill.exe");
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    auto child = wintest::start_helper({"sleep"});
    ASSERT_TRUE(child.ok());
    (void)platform::kill_tree(child.value());  // the planted one must not run, whatever the outcome
    std::filesystem::current_path(before);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / L"planted-ran"));
    wintest::terminate(child.value().pid());
}

}  // namespace
