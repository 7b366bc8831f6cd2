// Job: closing it, or the death of its owner, ends every assigned tree; nothing else is ended.

#include "platform/job.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include "platform/process.hpp"
#include "test_support.hpp"

namespace {

using namespace platform_test;
using platform::testing::JobFault;

class JobTest : public ::testing::Test {
protected:
    void TearDown() override { platform::testing::inject_job_fault(JobFault::none); }

    static platform::Job make_job() {
        auto made = platform::Job::create();
        if (!made) {
            ADD_FAILURE() << made.error().error.message;
            std::abort();
        }
        return std::move(made.value());
    }

    // The helper with a setsid() grandchild and a double-forked orphan, all sleeping.
    static platform::Child spawn_tree(platform::Job* job, const std::filesystem::path& pidfile) {
        platform::LaunchOptions options = child_options({"tree", pidfile.string(), "sleep"});
        options.job = job;
        auto child = platform::spawn(options);
        if (!child) {
            ADD_FAILURE() << child.error().message;
            std::abort();
        }
        return std::move(child.value());
    }
};

TEST_F(JobTest, ClosingTheJobEndsTheAssignedTreeAndItsGuard) {
    TempDir temp;
    std::optional<platform::Job> job;
    {
        platform::Job made = make_job();
        job.emplace(std::move(made));  // a moved job is the same job
    }
    platform::Child child = spawn_tree(&*job, temp / "pids");
    const TreePids tree = await_tree(temp / "pids");
    const pid_t pid = static_cast<pid_t>(child.pid());
    const pid_t guard = parent_of(pid);
    ASSERT_TRUE(job->assign(child).ok());
    ASSERT_GT(tree.grandchild, 0);
    ASSERT_GT(tree.orphan, 0);
    EXPECT_EQ(parent_of(tree.orphan), guard) << "the guard adopts what the program orphans";

    job.reset();

    for (const pid_t gone : {pid, tree.grandchild, tree.orphan, guard}) {
        EXPECT_TRUE(eventually([&] { return process_gone(gone); })) << gone;
    }
    EXPECT_EQ(child.poll(), platform::ProcessState::exited);
}

// A program reports its pid and looks itself up by it (a pid file, a status page, a library reading
// /proc/<pid>): under the job it must find itself there, not another process, and the shell must be
// told the number it goes by.
TEST_F(JobTest, TheProgramFindsItselfUnderThePidItSeesItselfBy) {
    for (const bool fallback : {false, true}) {
        SCOPED_TRACE(fallback ? "fallback" : "as the system allows");
        if (fallback) platform::testing::inject_job_fault(JobFault::no_kernel_enforcement);
        TempDir temp;
        platform::Job job = make_job();
        platform::LaunchOptions options = child_options({"whoami", (temp / "self").string(), "sleep"});
        options.job = &job;
        auto child = platform::spawn(options);
        ASSERT_TRUE(child.ok()) << child.error().message;
        ASSERT_TRUE(job.assign(child.value()).ok());
        std::istringstream told(await_file(temp / "self"));
        pid_t self = 0;
        told >> self;
        told.get();
        const std::string cmdline((std::istreambuf_iterator<char>(told)), std::istreambuf_iterator<char>());
        EXPECT_EQ(cmdline, kChildExe.string() + '\0' + "whoami" + '\0' + (temp / "self").string() + '\0' +
                               "sleep" + '\0');
        EXPECT_EQ(static_cast<std::uint32_t>(self), child.value().own_pid());
        // In a namespace of its own it goes by another number than the one we know it by.
        EXPECT_EQ(child.value().own_pid() != child.value().pid(), job.enforcement().by_kernel)
            << job.enforcement().description;
        ASSERT_TRUE(platform::kill_tree(child.value()).ok());
    }
}

TEST_F(JobTest, UnassignedChildRunsOnWhenTheJobCloses) {
    TempDir temp;
    std::optional<platform::Job> job(make_job());
    platform::Child child = spawn_tree(&*job, temp / "pids");
    const TreePids tree = await_tree(temp / "pids");
    const pid_t pid = static_cast<pid_t>(child.pid());
    const pid_t guard = parent_of(pid);

    job.reset();

    // The guard stays on as the program's parent and its tree's reaper, ending nothing.
    EXPECT_FALSE(eventually([&] { return process_gone(guard); }, std::chrono::milliseconds(500)));
    for (const pid_t alive : {pid, tree.grandchild, tree.orphan}) {
        EXPECT_FALSE(process_gone(alive)) << alive;
    }
    EXPECT_EQ(child.poll(), platform::ProcessState::running);

    // The guard still serves the Child: the whole tree goes, and then the guard too.
    EXPECT_TRUE(platform::kill_tree(child).ok());
    for (const pid_t gone : {pid, tree.grandchild, tree.orphan, guard}) {
        EXPECT_TRUE(eventually([&] { return process_gone(gone); })) << gone;
        kill_leftover(gone);
    }
}

TEST_F(JobTest, UnassignedGuardLeavesOnceItsTreeEndsAfterItsChildObjectIsGone) {
    platform::Job job = make_job();
    pid_t pid = 0;
    pid_t guard = 0;
    {
        auto child = platform::spawn([&] {
            platform::LaunchOptions options = child_options({"sleep"});
            options.job = &job;
            return options;
        }());
        ASSERT_TRUE(child.ok()) << child.error().message;
        pid = static_cast<pid_t>(child.value().pid());
        guard = parent_of(pid);
    }
    // No one can assign this program any more, but it runs on, and so must its parent (in a
    // namespace of its own, the guard's end would be the program's).
    EXPECT_FALSE(eventually([&] { return process_gone(guard); }, std::chrono::milliseconds(500)));
    EXPECT_FALSE(process_gone(pid));
    kill_leftover(pid);
    EXPECT_TRUE(eventually([&] { return process_gone(guard); }));
}

struct CreateFault {
    JobFault fault;
    platform::JobError::Stage stage;
};

[[maybe_unused]] void PrintTo(const CreateFault& fault, std::ostream* out) {
    *out << (fault.fault == JobFault::create ? "create" : "configure");
}

class JobCreateFault : public JobTest, public ::testing::WithParamInterface<CreateFault> {};

INSTANTIATE_TEST_SUITE_P(
    Platform, JobCreateFault,
    ::testing::Values(CreateFault{JobFault::create, platform::JobError::Stage::create},
                      CreateFault{JobFault::configure, platform::JobError::Stage::configure}),
    [](const auto& p) { return p.param.fault == JobFault::create ? "Create" : "Configure"; });

TEST_P(JobCreateFault, FailsAtItsStageReleasingWhatWasMade) {
    const std::size_t fds_before = open_fds(::getpid()).size();
    platform::testing::inject_job_fault(GetParam().fault);

    for (int attempt = 0; attempt < 2; ++attempt) {  // for as long as the fault is set
        auto job = platform::Job::create();
        ASSERT_FALSE(job.ok());
        EXPECT_EQ(job.error().stage, GetParam().stage);
        EXPECT_EQ(job.error().error.code, EPERM);
        EXPECT_EQ(job.error().error.message, "Operation not permitted");
    }
    EXPECT_EQ(open_fds(::getpid()).size(), fds_before);

    platform::testing::inject_job_fault(JobFault::none);
    EXPECT_TRUE(platform::Job::create().ok());
}

TEST_F(JobTest, FailedAssignmentLeavesTheChildOutsideTheJob) {
    std::optional<platform::Job> job(make_job());
    platform::LaunchOptions options = child_options({"sleep"});
    options.job = &*job;
    auto child = platform::spawn(options);
    ASSERT_TRUE(child.ok()) << child.error().message;
    const pid_t pid = static_cast<pid_t>(child.value().pid());
    const pid_t guard = parent_of(pid);

    platform::testing::inject_job_fault(JobFault::assign);
    const auto assigned = job->assign(child.value());
    ASSERT_FALSE(assigned.ok());
    EXPECT_EQ(assigned.error().code, EPERM);
    EXPECT_FALSE(assigned.error().message.empty());

    job.reset();
    EXPECT_FALSE(eventually([&] { return process_gone(pid); }, std::chrono::milliseconds(500)));
    EXPECT_TRUE(platform::kill_tree(child.value()).ok());
    EXPECT_TRUE(process_gone(pid));
    EXPECT_TRUE(eventually([&] { return process_gone(guard); }));
}

TEST_F(JobTest, AssignRefusesChildrenNotStartedUnderThisJob) {
    platform::Job job = make_job();
    platform::Job other = make_job();
    platform::LaunchOptions direct = child_options({"sleep"});
    platform::LaunchOptions elsewhere = child_options({"sleep"});
    elsewhere.job = &other;

    for (const platform::LaunchOptions* options : {&direct, &elsewhere}) {
        auto child = platform::spawn(*options);
        ASSERT_TRUE(child.ok()) << child.error().message;
        const auto assigned = job.assign(child.value());
        ASSERT_FALSE(assigned.ok());
        EXPECT_EQ(assigned.error().code, EINVAL);
        EXPECT_TRUE(platform::kill_tree(child.value()).ok());
    }
}

}  // namespace
