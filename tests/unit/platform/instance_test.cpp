// claim_instance and request_forward: one holder at a time per application, given up with the
// holder however it ends, and requests served from a loop's watch, which they never block.

#include "platform/instance.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <functional>
#include <thread>

#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform_test::kPatience;

constexpr const char* kId = "com.example.instance-test";

class Instance : public ::testing::Test {
protected:
    void SetUp() override {
        set("XDG_RUNTIME_DIR", runtime_.path().c_str());
        set("XDG_STATE_HOME", (state_.path() / "state").c_str());
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    // Null unsets the variable until the end of the test.
    void set(const char* name, const char* value) {
        if (const char* old = std::getenv(name))
            saved_.emplace_back(name, old);
        else
            saved_.emplace_back(name, std::nullopt);
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }

    static platform::InstanceClaim claim(const char* identifier = kId) {
        auto claimed = platform::claim_instance(identifier);
        if (!claimed) throw std::runtime_error(claimed.error().message);
        if (!claimed.value()) throw std::runtime_error("the instance is held already");
        return std::move(*claimed.value());
    }
    static bool held_elsewhere(const char* identifier = kId) {
        auto claimed = platform::claim_instance(identifier);
        return claimed && !claimed.value();
    }

    // One turn of a loop that serves `holder`: waits a moment for requests and takes them.
    static void serve_a_moment(platform::InstanceClaim& holder) {
        const auto requests = holder.requests();
        ASSERT_TRUE(requests.has_value());
        auto ready = platform::wait_ready(*requests, 1ms);
        ASSERT_TRUE(ready) << ready.error().message;
        if (ready.value()) {
            EXPECT_TRUE(holder.take_requests());
        }
    }

    // A request from another thread, answered (or not) while this thread serves `holder` as a
    // running instance's event loop does.
    static platform::Result<void> request_while_serving(platform::InstanceClaim& holder,
                                                        std::chrono::milliseconds budget = kPatience) {
        std::optional<platform::Result<void>> answer;
        std::atomic<bool> done{false};
        std::thread asker([&] {
            answer.emplace(platform::request_forward(kId, budget));
            done = true;
        });
        while (!done) serve_a_moment(holder);
        asker.join();
        return std::move(*answer);
    }

    platform_test::TempDir runtime_, state_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(Instance, OneHolderAtATimeUntilItGivesTheInstanceUp) {
    {
        auto first = claim();
        EXPECT_TRUE(held_elsewhere());
        EXPECT_TRUE(held_elsewhere()) << "looking must not take it either";
        // Another application is another instance.
        auto other = claim("com.example.other-app");
    }
    auto again = platform::claim_instance(kId);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_TRUE(again.value().has_value());
}

TEST_F(Instance, AHolderEndedBySigkillLeavesTheInstanceFreeAndItsSocketIsTakenOver) {
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        // The test process has no thread of its own yet, so the child may do as it likes.
        auto claimed = platform::claim_instance(kId);
        const char ok = (claimed && claimed.value()) ? 'y' : 'n';
        (void)::write(ready[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(ok, 'y');
    EXPECT_TRUE(held_elsewhere());

    ::kill(holder, SIGKILL);
    ASSERT_EQ(::waitpid(holder, nullptr, 0), holder);

    // Nothing cleaned up after it: its lock file and its socket are still there.
    EXPECT_TRUE(fs::exists(runtime_.path() / (std::string(kId) + ".socket")));
    auto next = claim();
    int requests = 0;
    auto served = next.serve([&] { ++requests; });
    ASSERT_TRUE(served) << served.error().message;
    auto answer = request_while_serving(next);
    EXPECT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(requests, 1);
}

TEST_F(Instance, ARequestIsAnsweredAndHandledOnTheLoopsThread) {
    auto holder = claim();
    int requests = 0;
    std::thread::id handled_on;
    ASSERT_TRUE(holder.serve([&] {
        ++requests;
        handled_on = std::this_thread::get_id();
    }));
    for (int round = 1; round <= 2; ++round) {
        auto answer = request_while_serving(holder);
        ASSERT_TRUE(answer) << answer.error().message;
        EXPECT_EQ(requests, round);
    }
    EXPECT_EQ(handled_on, std::this_thread::get_id());
}

TEST_F(Instance, ABusyHolderTimesOutTheRequestAndDropsItOnceTheLoopRunsAgain) {
    auto holder = claim();
    int requests = 0;
    ASSERT_TRUE(holder.serve([&] { ++requests; }));

    // Nobody runs the loop, as while the instance is still starting.
    auto answer = platform::request_forward(kId, 300ms);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code, ETIMEDOUT);

    // The loop comes back: the stale request is still queued ahead of a fresh one, and only
    // the fresh one is acted on.
    auto fresh = request_while_serving(holder);
    ASSERT_TRUE(fresh) << fresh.error().message;
    EXPECT_EQ(requests, 1);
}

TEST_F(Instance, RequestsThatCameBeforeServingWaitForIt) {
    auto holder = claim();
    int requests = 0;
    std::optional<platform::Result<void>> answer;
    std::atomic<bool> done{false};
    std::thread asker([&] {
        answer.emplace(platform::request_forward(kId, kPatience));
        done = true;
    });
    std::this_thread::sleep_for(100ms);  // most likely queued by now; either order must work
    ASSERT_TRUE(holder.serve([&] { ++requests; }));
    while (!done) serve_a_moment(holder);
    asker.join();
    EXPECT_TRUE(*answer) << answer->error().message;
    EXPECT_EQ(requests, 1);
}

TEST_F(Instance, WithNoHolderThereIsNobodyToAsk) {
    auto answer = platform::request_forward(kId, kPatience);
    EXPECT_FALSE(answer);
    // Given up: nothing is left to answer.
    { auto held = claim(); }
    EXPECT_FALSE(platform::request_forward(kId, kPatience));
}

TEST_F(Instance, WithoutARuntimeFolderTheStateFolderHoldsTheInstance) {
    set("XDG_RUNTIME_DIR", nullptr);
    const fs::path folder = state_.path() / "state" / kId;
    {
        auto holder = claim();
        EXPECT_TRUE(fs::exists(folder / (std::string(kId) + ".lock")));
        EXPECT_TRUE(fs::exists(folder / (std::string(kId) + ".socket")));
        EXPECT_TRUE(held_elsewhere());
        ASSERT_TRUE(holder.serve([] {}));
        auto answer = request_while_serving(holder);
        EXPECT_TRUE(answer) << answer.error().message;
    }
    EXPECT_FALSE(fs::exists(folder / (std::string(kId) + ".socket"))) << "removed by the holder that gives up";
    EXPECT_TRUE(platform::claim_instance(kId).value().has_value());
}

// The runtime folder counts only when it is this user's alone; otherwise the state folder is used.
TEST_F(Instance, ARuntimeFolderThatIsNotTheUsersAloneIsPassedOver) {
    const fs::path state_folder = state_.path() / "state" / kId;
    const fs::path lock = std::string(kId) + ".lock";
    struct Case {
        const char* name;
        std::function<bool(const fs::path&)> spoil;  // false: cannot be set up here
    };
    const Case cases[] = {
        {"mode 0755", [](const fs::path& p) { return ::chmod(p.c_str(), 0755) == 0; }},
        {"mode 0701", [](const fs::path& p) { return ::chmod(p.c_str(), 0701) == 0; }},
        {"another user's", [](const fs::path& p) { return ::geteuid() == 0 && ::chown(p.c_str(), 65534, 65534) == 0; }},
        {"a file", [](const fs::path& p) {
             fs::remove(p);
             return ::close(::open(p.c_str(), O_CREAT | O_WRONLY, 0700)) == 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform_test::TempDir runtime;
        const fs::path folder = runtime / "run";
        fs::create_directory(folder);
        ::chmod(folder.c_str(), 0700);
        if (!c.spoil(folder)) {
            std::printf("not checked here: %s\n", c.name);
            continue;
        }
        set("XDG_RUNTIME_DIR", folder.c_str());
        {
            auto holder = claim();
            EXPECT_TRUE(fs::exists(state_folder / lock));
            EXPECT_FALSE(fs::exists(folder / lock));
        }
        fs::remove_all(state_folder);
    }
    // And the folder as it should be is used.
    set("XDG_RUNTIME_DIR", runtime_.path().c_str());
    auto holder = claim();
    EXPECT_TRUE(fs::exists(runtime_.path() / lock));
}

TEST_F(Instance, LinksAtTheLockOrSocketNameAreNotFollowed) {
    const fs::path elsewhere = state_.path() / "elsewhere";
    fs::create_symlink(elsewhere, runtime_.path() / (std::string(kId) + ".lock"));
    EXPECT_FALSE(platform::claim_instance(kId));
    EXPECT_FALSE(fs::exists(elsewhere)) << "the link's target was created";

    // A holder's socket elsewhere, reached through a link at our socket's name: not asked.
    fs::remove(runtime_.path() / (std::string(kId) + ".lock"));
    platform_test::TempDir other;
    set("XDG_RUNTIME_DIR", other.path().c_str());
    auto holder = claim();
    ASSERT_TRUE(holder.serve([] {}));
    set("XDG_RUNTIME_DIR", runtime_.path().c_str());
    fs::create_symlink(other.path() / (std::string(kId) + ".socket"), runtime_.path() / (std::string(kId) + ".socket"));
    EXPECT_FALSE(request_while_serving(holder, 500ms));
}

TEST_F(Instance, AnIdentifierThatIsNoPlainNameIsRefused) {
    for (const char* identifier : {"", "..", "a/b"}) {
        SCOPED_TRACE(identifier);
        EXPECT_FALSE(platform::claim_instance(identifier));
        EXPECT_FALSE(platform::request_forward(identifier, 10ms));
    }
}

}  // namespace
