/*
 * Checks the rules for ending a back-end: kill_backend ends the recorded process, cleanup_backend
 * does that and then closes the job, and both find nothing to do a second time. The tests put a
 * sleeping or an already exited process into the shared state in place of a launched one. Results
 * are read from the state, the process table and the log. The clean-up is reached by a direct
 * call, by the record's destructor and by a close request on the window.
 */
#include <gtest/gtest.h>

#include "app/backend.hpp"
#include "app_fixture.hpp"

namespace app_lib {
namespace {

using testing_support::AssembledApp;
using testing_support::count;
using testing_support::ended_within_5s;
using testing_support::sleeper;

// Records a sleeping stand-in for the back-end, assigned to a kill-on-close job, as the launch
// would; returns its pid.
std::uint32_t record_backend_in_job(AssembledApp& a) {
    // Made before the process, because the launch options take a pointer to the job.
    auto job = platform::Job::create();
    if (!job) throw std::runtime_error(job.error().error.message);
    platform::Child child = sleeper(&job.value());
    if (!job.value().assign(child)) throw std::runtime_error("assign failed");
    // Read now, because the child is moved into the record below.
    const auto pid = child.pid();
    // Taken only when both parts exist, so a failure above leaves the record as it was.
    auto state = a.state().lock();
    state->child = std::move(child);
    state->job = std::move(job).value();
    return pid;
}

TEST(Supervision, TheAssemblyStartsWithNoBackendOnPort8188) {
    AssembledApp a{{}, testing_support::without_start_up};
    ASSERT_TRUE(a.app);
    auto state = a.state().lock();
    EXPECT_FALSE(state->child.has_value());
    EXPECT_FALSE(state->job.has_value());
    EXPECT_EQ(state->port, 8188);
}

TEST(Supervision, CleanupKillsTheChildThenClosesTheJobAndLogsBoth) {
    AssembledApp a{{}, testing_support::without_start_up};
    const auto pid = record_backend_in_job(a);
    {
        // The block gives the lock back before the second clean-up takes it again.
        auto state = a.state().lock();
        cleanup_backend(*state);
        EXPECT_FALSE(state->child.has_value());
        EXPECT_FALSE(state->job.has_value());
        EXPECT_EQ(state->port, 8188);
    }
    EXPECT_TRUE(ended_within_5s(pid));
    const auto log = a.log_text();
    // The search includes the pid, so the line has to be about this very process.
    const auto killed = log.find("[INFO][app_lib] Sidecar 进程已终止 (PID: " + std::to_string(pid) + ")\n");
    const auto closed = log.find("[INFO][app_lib] JobObject 已关闭\n");
    ASSERT_NE(killed, std::string::npos) << log;
    ASSERT_NE(closed, std::string::npos) << log;
    // The order matters: the child is ended and reported by itself before the closing job could
    // take it along.
    EXPECT_LT(killed, closed);

    // A second clean-up, like the record's destructor after a close, finds nothing to do.
    cleanup_backend(*a.state().lock());
    // Comparing the whole log shows that the second call wrote nothing at all.
    EXPECT_EQ(a.log_text(), log);
}

TEST(Supervision, ACleanupAfterStopOnlyClosesTheJob) {
    AssembledApp a{{}, testing_support::without_start_up};
    const auto pid = record_backend_in_job(a);
    // Held to the end of the test; both functions take the locked record and do no locking of
    // their own here.
    auto state = a.state().lock();

    const auto killed = kill_backend(*state);
    ASSERT_TRUE(killed);
    EXPECT_EQ(killed->pid, pid);
    EXPECT_TRUE(killed->ended.ok()) << killed->ended.error().message;
    // The first call emptied the child's place in the record, so this one has nothing to return.
    EXPECT_FALSE(kill_backend(*state)) << "a process is killed at most once";
    EXPECT_TRUE(ended_within_5s(pid));
    EXPECT_TRUE(state->job.has_value()) << "the kill step leaves the job alone";

    cleanup_backend(*state);
    const auto log = a.log_text();
    // The kill step leaves the logging to its caller; the clean-up found no child, so it logged
    // only the job.
    EXPECT_EQ(count(log, "Sidecar 进程已终止"), 0u) << log;
    EXPECT_EQ(count(log, "JobObject 已关闭"), 1u) << log;
}

TEST(Supervision, ABackendThatExitedByItselfIsStillKilledAndLogged) {
    AssembledApp a{{}, testing_support::without_start_up};
    platform::LaunchOptions options;
    options.program = "/bin/true";
    options.working_dir = "/";
    auto child = platform::spawn(options);
    ASSERT_TRUE(child);
    const auto pid = child.value().pid();
    // Makes sure the process is over before it is recorded; as a zombie it would count as ended
    // too.
    ASSERT_TRUE(ended_within_5s(pid));
    auto state = a.state().lock();
    state->child = std::move(child).value();
    cleanup_backend(*state);
    EXPECT_NE(a.log_text().find("Sidecar 进程已终止 (PID: " + std::to_string(pid) + ")"), std::string::npos);
    EXPECT_EQ(a.log_text().find("JobObject"), std::string::npos) << "no job was stored";
}

TEST(Supervision, DestroyingTheRecordRunsTheCleanup) {
    std::uint32_t pid = 0;
    {
        // No application is involved: leaving the block runs the destructor, which has to end the
        // process by itself.
        SidecarState state;
        platform::Child child = sleeper();
        pid = child.pid();
        state.child = std::move(child);
    }
    EXPECT_TRUE(ended_within_5s(pid));
}

TEST(Supervision, CloseRequestLogsThenCleansUpAndOtherEventsDoNothing) {
    // The window is made and ready, and the loop stops: no start-up of the product's runs.
    AssembledApp a({}, [](deskview::Builder& builder) {
        builder.early_setup({}).setup([](deskview::App& app) { app.exit(0); });
    });
    auto state_child = sleeper();
    const auto pid = state_child.pid();
    // Recorded before the loop runs, so the window's real start and the events below all happen
    // with a back-end in place.
    a.state().lock()->child = std::move(state_child);

    auto* runtime = a.runtime;
    EXPECT_EQ(a.run(), 0);
    // The window exists only once the loop has run, so it is not asked for any earlier.
    deskview::HeadlessWindow* window = runtime->window("main");
    ASSERT_NE(window, nullptr);
    for (auto kind : {deskview::WindowEvent::Kind::resized, deskview::WindowEvent::Kind::moved,
                      deskview::WindowEvent::Kind::focus_changed, deskview::WindowEvent::Kind::theme_changed,
                      deskview::WindowEvent::Kind::scale_factor_changed, deskview::WindowEvent::Kind::drag_drop,
                      deskview::WindowEvent::Kind::destroyed})
        window->emit(kind);
    EXPECT_TRUE(a.state().lock()->child.has_value()) << "only a close request stops the back-end";
    EXPECT_EQ(a.log_text().find("窗口关闭"), std::string::npos);

    // The loop is over by now, so the close handler has to do its work within this call.
    runtime->request_close(*window);
    EXPECT_TRUE(ended_within_5s(pid));
    const auto log = a.log_text();
    EXPECT_LT(log.find("窗口关闭，清理 Sidecar 进程...\n"), log.find("Sidecar 进程已终止 (PID: " + std::to_string(pid)));
}

}  // namespace
}  // namespace app_lib
