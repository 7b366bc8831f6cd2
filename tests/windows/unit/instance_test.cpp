// claim_instance and request_forward on Windows: the session's mutex, taken by one holder at a
// time and left to the next start when the holder is ended by force; requests answered from the
// holder's message loop, and dropped once their sender has given up.

#include "platform/instance.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "win_test_support.hpp"

namespace {

using namespace std::chrono_literals;

constexpr const char* kId = "com.example.instance-test";

platform::InstanceClaim claim() {
    auto claimed = platform::claim_instance(kId);
    if (!claimed) throw std::runtime_error(claimed.error().message);
    if (!claimed.value()) throw std::runtime_error("the instance is held already");
    return std::move(*claimed.value());
}

bool held_elsewhere() {
    auto claimed = platform::claim_instance(kId);
    return claimed && !claimed.value();
}

// Reads this thread's messages, as a running instance's loop does, until `done`.
void pump_until(const std::atomic<bool>& done) {
    while (!done) {
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
        ::Sleep(1);
    }
}

// A request from another thread, answered (or not) while this thread pumps its messages.
platform::Result<void> request_while_pumping() {
    std::optional<platform::Result<void>> answer;
    std::atomic<bool> done{false};
    std::thread asker([&] {
        answer.emplace(platform::request_forward(kId, 10s));
        done = true;
    });
    pump_until(done);
    asker.join();
    return std::move(*answer);
}

TEST(Instance, OneHolderAtATimeUntilItGivesTheInstanceUp) {
    {
        auto first = claim();
        // Another thread of the holder's own process is someone else, too.
        std::optional<bool> from_another_thread;
        std::thread([&] { from_another_thread = held_elsewhere(); }).join();
        EXPECT_EQ(from_another_thread, true);
    }
    auto again = platform::claim_instance(kId);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_TRUE(again.value().has_value());
}

TEST(Instance, AHolderEndedByForceLeavesTheInstanceToTheNextStart) {
    auto holder = wintest::start_helper({"claim-instance", kId});
    ASSERT_TRUE(holder) << holder.error().message;
    // Ended whatever happens below: it would hold the instance for every later test.
    struct Ender {
        DWORD pid;
        ~Ender() { wintest::terminate(pid); }
    } ender{static_cast<DWORD>(holder.value().pid())};
    wintest::Output output;
    output.attach(holder.value());
    ASSERT_TRUE(output.wait_for("claimed", 30s)) << output.text();
    std::optional<bool> taken;
    std::thread([&] { taken = held_elsewhere(); }).join();
    EXPECT_EQ(taken, true);

    wintest::terminate(holder.value().pid());
    ASSERT_TRUE(wintest::wait_exited(holder.value(), 30s));
    auto next = claim();  // the mutex was abandoned, which is as good as free
    int requests = 0;
    ASSERT_TRUE(next.serve([&] { ++requests; }));
    auto answer = request_while_pumping();
    EXPECT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(requests, 1);
}

TEST(Instance, ARequestIsAnsweredAndHandledOnTheHoldersThread) {
    auto holder = claim();
    int requests = 0;
    DWORD handled_on = 0;
    ASSERT_TRUE(holder.serve([&] {
        ++requests;
        handled_on = ::GetCurrentThreadId();
    }));
    for (int round = 1; round <= 2; ++round) {
        auto answer = request_while_pumping();
        ASSERT_TRUE(answer) << answer.error().message;
        EXPECT_EQ(requests, round);
    }
    EXPECT_EQ(handled_on, ::GetCurrentThreadId());
}

TEST(Instance, ABusyHolderTimesOutTheRequestAndDropsItOnceItsLoopRunsAgain) {
    auto holder = claim();
    int requests = 0;
    ASSERT_TRUE(holder.serve([&] { ++requests; }));
    // Nobody reads the holder's messages, as while the instance is still starting.
    std::optional<platform::Result<void>> late;
    std::thread([&] { late.emplace(platform::request_forward(kId, 300ms)); }).join();
    ASSERT_FALSE(*late);

    // The loop comes back: the request that timed out is delivered now, and dropped.
    auto fresh = request_while_pumping();
    ASSERT_TRUE(fresh) << fresh.error().message;
    EXPECT_EQ(requests, 1);
}

TEST(Instance, WithNoHolderThereIsNobodyToAsk) {
    EXPECT_FALSE(platform::request_forward(kId, 1s));
    { auto held = claim(); }
    EXPECT_FALSE(platform::request_forward(kId, 1s));
}

TEST(Instance, AnIdentifierThatWouldNameAnotherNamespaceIsRefused) {
    for (const char* identifier : {"", "Global\\x", "a\\b"}) {
        SCOPED_TRACE(identifier);
        EXPECT_FALSE(platform::claim_instance(identifier));
        EXPECT_FALSE(platform::request_forward(identifier, 10ms));
    }
}

}  // namespace
