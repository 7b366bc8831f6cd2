// Child::drain_output: the program never blocks on a full pipe and every byte reaches the sink.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <optional>
#include <thread>

#include "platform/job.hpp"
#include "platform/process.hpp"
#include "test_support.hpp"

namespace {

using namespace platform_test;

class DrainModes : public ::testing::TestWithParam<bool> {
protected:
    platform::LaunchOptions with_mode(platform::LaunchOptions options) {
        if (GetParam()) {
            auto made = platform::Job::create();
            EXPECT_TRUE(made.ok());
            if (made) job_.emplace(std::move(made.value()));
            options.job = job_ ? &*job_ : nullptr;
        }
        return options;
    }
    std::optional<platform::Job> job_;
};

INSTANTIATE_TEST_SUITE_P(Platform, DrainModes, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "UnderJob" : "Direct"; });

// 20 MB is far more than any pipe buffer: without the drain the program would block for good.
TEST_P(DrainModes, EveryByteOfBothStreamsReachesTheSink) {
    constexpr long kEach = 10L * 1024 * 1024;
    std::atomic<long> outs{0}, errs{0}, strangers{0};
    std::optional<platform::Child> child;
    {
        auto started = platform::spawn(
            with_mode(child_options({"spew", std::to_string(kEach), std::to_string(kEach)})));
        ASSERT_TRUE(started.ok()) << started.error().message;
        child.emplace(std::move(started.value()));
    }
    child->drain_output([&](std::string_view chunk) {
        for (const char c : chunk) ++(c == 'o' ? outs : c == 'e' ? errs : strangers);
    });
    EXPECT_TRUE(eventually([&] { return child->poll() == platform::ProcessState::exited; },
                           std::chrono::seconds(30)));
    EXPECT_TRUE(platform::kill_tree(*child).ok());  // reaps our own child; a no-op for the ended tree otherwise
    child.reset();                // what is still in the pipes is passed on before this returns
    EXPECT_EQ(outs.load(), kEach);
    EXPECT_EQ(errs.load(), kEach);
    EXPECT_EQ(strangers.load(), 0);
}

TEST_P(DrainModes, DestroyingTheChildStopsTheDrainWhileTheProgramRunsOn) {
    OutputCollector output;
    std::optional<platform::Child> child;
    {
        auto started = platform::spawn(with_mode(child_options({"say", "hello", "sleep"})));
        ASSERT_TRUE(started.ok()) << started.error().message;
        child.emplace(std::move(started.value()));
    }
    const pid_t pid = static_cast<pid_t>(child->pid());
    child->drain_output(output.sink());
    EXPECT_TRUE(eventually([&] { return output.contains("hello"); }));

    // The program keeps its pipes open, so no end-of-file will ever come: only the wake-up
    // lets this return. Nor does it touch the process.
    child.reset();
    EXPECT_FALSE(process_gone(pid));
    kill_leftover(pid);
}

TEST(Drain, AProgramThatNeverStopsWritingCannotHoldUpTheStop) {
    std::atomic<std::size_t> received{0};
    std::optional<platform::Child> child;
    {
        auto started = platform::spawn(child_options({"spew", "4000000000", "0"}));
        ASSERT_TRUE(started.ok()) << started.error().message;
        child.emplace(std::move(started.value()));
    }
    const pid_t pid = static_cast<pid_t>(child->pid());
    // A sink slower than the writer: the pipe is full whenever the drain looks at it.
    child->drain_output([&](std::string_view chunk) {
        received += chunk.size();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    EXPECT_TRUE(eventually([&] { return received.load() > 0; }));
    // The final pass takes what the pipes hold at the stop, not whatever keeps coming: at most a
    // pipe's worth (64 KiB here) plus the chunks already under way.
    const std::size_t before_stop = received.load();
    child.reset();
    EXPECT_LE(received.load() - before_stop, std::size_t{64 * 1024 + 2 * 64 * 1024});
    kill_leftover(pid);
}

TEST(Drain, ThrowingSinkDoesNotStopTheReading) {
    int calls = 0;
    auto child = platform::spawn(child_options({"spew", "4000000", "0"}));
    ASSERT_TRUE(child.ok()) << child.error().message;
    child.value().drain_output([&](std::string_view) {
        ++calls;
        throw std::runtime_error("sink broke");
    });
    // 4 MB only get out if the pipe is still being emptied after the sink failed.
    EXPECT_TRUE(eventually([&] { return child.value().poll() == platform::ProcessState::exited; },
                           std::chrono::seconds(30)));
    EXPECT_TRUE(platform::kill_tree(child.value()).ok());
    EXPECT_EQ(calls, 1);
}

}  // namespace
