// Child::exit_status() and exit_waitable(): how a program ended, for our own child and for one
// under a job's guard (which reaps it and reports the status).

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <tuple>

#include "platform/job.hpp"
#include "platform/process.hpp"
#include "test_support.hpp"

namespace {

using namespace platform_test;
using platform::ExitStatus;

enum class Setup { direct, guarded, assigned };

struct Ending {
    const char* name;
    const char* exit_code;  // the helper exits with it once told; null: it is SIGKILLed instead
    ExitStatus expected;
};

const Ending kEndings[] = {
    {"ExitZero", "0", {ExitStatus::Kind::code, 0}},
    {"ExitThree", "3", {ExitStatus::Kind::code, 3}},
    {"KilledBySigkill", nullptr, {ExitStatus::Kind::signal, SIGKILL}},
};

bool readable(platform::ExitWaitable waitable, int timeout_ms) {
    struct pollfd watched {};
    watched.fd = static_cast<int>(waitable);
    watched.events = POLLIN;
    return ::poll(&watched, 1, timeout_ms) == 1 && (watched.revents & POLLIN) != 0;
}

class ExitStatusOf : public ::testing::TestWithParam<std::tuple<Setup, Ending>> {
protected:
    platform::Child start(const std::vector<std::string>& words) {
        platform::LaunchOptions options = child_options(words);
        if (std::get<0>(GetParam()) != Setup::direct) {
            auto made = platform::Job::create();
            if (!made) {
                ADD_FAILURE() << made.error().error.message;
                std::abort();
            }
            job_.emplace(std::move(made.value()));
            options.job = &*job_;
        }
        auto child = platform::spawn(options);
        if (!child) {
            ADD_FAILURE() << child.error().message;
            std::abort();
        }
        if (std::get<0>(GetParam()) == Setup::assigned) {
            EXPECT_TRUE(job_->assign(child.value()).ok());
        }
        return std::move(child.value());
    }
    std::optional<platform::Job> job_;
};

INSTANTIATE_TEST_SUITE_P(Platform, ExitStatusOf,
                         ::testing::Combine(::testing::Values(Setup::direct, Setup::guarded, Setup::assigned),
                                            ::testing::ValuesIn(kEndings)),
                         [](const auto& p) {
                             const Setup setup = std::get<0>(p.param);
                             return std::string(std::get<1>(p.param).name) +
                                    (setup == Setup::direct    ? "WithoutJob"
                                     : setup == Setup::guarded ? "UnderJobUnassigned"
                                                               : "UnderJobAssigned");
                         });

TEST_P(ExitStatusOf, IsAnErrorWhileItRunsAndHowItEndedAfterwards) {
    const Ending& ending = std::get<1>(GetParam());
    TempDir temp;
    const std::filesystem::path trigger = temp / "go";
    platform::Child child = start(ending.exit_code != nullptr
                                      ? std::vector<std::string>{"wait", trigger.string(), "exit", ending.exit_code}
                                      : std::vector<std::string>{"sleep"});

    const auto early = child.exit_status();
    ASSERT_FALSE(early.ok());
    EXPECT_EQ(early.error().code, EBUSY);
    EXPECT_EQ(early.error().message, "进程仍在运行");
    EXPECT_FALSE(readable(child.exit_waitable(), 0));

    if (ending.exit_code != nullptr) {
        std::ofstream(trigger).put('x');
    } else {
        ASSERT_EQ(::kill(static_cast<pid_t>(child.pid()), SIGKILL), 0);
    }
    ASSERT_TRUE(readable(child.exit_waitable(), static_cast<int>(kPatience.count())));

    const auto status = child.exit_status();
    ASSERT_TRUE(status.ok()) << status.error().message;
    EXPECT_EQ(status.value(), ending.expected) << platform::describe(status.value());
    EXPECT_EQ(child.exit_status().value(), ending.expected) << "asking again changes nothing";

    // The tree kill reaps our own child (and its guard ends nothing more): the status stays.
    EXPECT_TRUE(platform::kill_tree(child).ok());
    const auto kept = child.exit_status();
    ASSERT_TRUE(kept.ok()) << kept.error().message;
    EXPECT_EQ(kept.value(), ending.expected);
}

TEST(ExitStatus, OfAChildReapedBehindOurBackIsAnError) {
    auto child = platform::spawn(child_options({"exit", "5"}));
    ASSERT_TRUE(child.ok()) << child.error().message;
    const pid_t pid = static_cast<pid_t>(child.value().pid());
    ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);

    const auto status = child.value().exit_status();
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().code, ECHILD);
    EXPECT_FALSE(status.error().message.empty());
}

TEST(ExitStatus, OfAProgramWhoseGuardWasKilledIsAnError) {
    auto job = platform::Job::create();
    ASSERT_TRUE(job.ok()) << job.error().error.message;
    if (!job.value().enforcement().by_kernel) {
        GTEST_SKIP() << "without a namespace the program outlives its guard: "
                     << job.value().enforcement().description;
    }
    platform::LaunchOptions options = child_options({"sleep"});
    options.job = &job.value();
    auto child = platform::spawn(options);
    ASSERT_TRUE(child.ok()) << child.error().message;
    ASSERT_TRUE(job.value().assign(child.value()).ok());

    // The kernel ends the program with its guard, and nobody is left who saw how.
    ASSERT_EQ(::kill(parent_of(static_cast<pid_t>(child.value().pid())), SIGKILL), 0);
    ASSERT_TRUE(readable(child.value().exit_waitable(), static_cast<int>(kPatience.count())));
    const auto status = child.value().exit_status();
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.error().message.find("作业守护进程未报告退出状态"), std::string::npos)
        << status.error().message;
}

}  // namespace
