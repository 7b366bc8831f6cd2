// StatusRequest driven by hand the way the event loop drives it: wait on what it names, then
// advance, against a server end the test moves step by step. Runs on Linux and under Wine.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "loopback_peer.hpp"
#include "platform/http_probe.hpp"
#include "platform/io_wait.hpp"

namespace {

using namespace std::chrono_literals;
using platform::Result;
using platform::StatusRequest;

// Only a bound on a test gone wrong; the steps themselves never depend on timing.
constexpr auto kPatience = 10s;

// Runs `request` as the loop will (wait on waiting_for(), then advance()) until it has an outcome,
// or until `until` holds after a step that had none (then: no outcome).
std::optional<Result<int>> drive(StatusRequest& request, const std::function<bool()>& until = {}) {
    const auto give_up = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < give_up) {
        const Result<bool> ready = platform::wait_ready(request.waiting_for(), 20ms);
        if (!ready) {
            ADD_FAILURE() << "cannot wait on the request: " << ready.error().message;
            return std::nullopt;
        }
        if (auto outcome = request.advance()) return outcome;
        if (until && until()) return std::nullopt;
    }
    ADD_FAILURE() << "the request went nowhere";
    return std::nullopt;
}

std::string expected_request(std::uint16_t port) {
    return "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
}

// A request to `listener`, accepted, and driven until the server end has all of it.
struct Connected {
    StatusRequest request;
    loopback::Peer peer;
};

std::optional<Connected> connect_and_send(loopback::Listener& listener) {
    Result<StatusRequest> started = StatusRequest::start("127.0.0.1", listener.port(), "/api/health");
    if (!started) {
        ADD_FAILURE() << started.error().message;
        return std::nullopt;
    }
    loopback::Peer peer = listener.accept();
    if (!peer.valid()) {
        ADD_FAILURE() << "no connection came";
        return std::nullopt;
    }
    const std::string expected = expected_request(listener.port());
    const auto outcome = drive(started.value(), [&] { return peer.received().size() >= expected.size(); });
    EXPECT_FALSE(outcome.has_value()) << "an outcome before the server said anything";
    EXPECT_EQ(peer.received(), expected);
    return Connected{std::move(started).value(), std::move(peer)};
}

TEST(StatusRequestByHand, NeverWaitsAndReadsAnAnswerThatComesInPieces) {
    loopback::Listener listener;
    Result<StatusRequest> started = StatusRequest::start("127.0.0.1", listener.port(), "/api/health");
    ASSERT_TRUE(started.ok()) << started.error().message;
    // Straight after the start nothing has answered yet: the step returns instead of waiting.
    EXPECT_FALSE(started.value().advance().has_value());

    loopback::Peer peer = listener.accept();
    ASSERT_TRUE(peer.valid());
    StatusRequest& request = started.value();
    const std::string expected = expected_request(listener.port());
    EXPECT_FALSE(drive(request, [&] { return peer.received().size() >= expected.size(); }).has_value());
    ASSERT_EQ(peer.received(), expected);

    // The server is silent: nothing to wait for is ready, and a step anyway returns at once.
    EXPECT_FALSE(platform::wait_ready(request.waiting_for(), 0ms).value());
    EXPECT_FALSE(request.advance().has_value());

    // The head's end is split across pieces too.
    const std::vector<std::string> pieces = {"HTTP/1.", "1 503 Unavailable\r\nContent-Le", "ngth: 2\r\n\r", "\nok"};
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        peer.send(pieces[i]);
        ASSERT_TRUE(platform::wait_ready(request.waiting_for(), kPatience).value()) << "piece " << i;
        EXPECT_FALSE(request.advance().has_value()) << "piece " << i;
        // The step took in all there was: nothing is left to wake the loop.
        EXPECT_FALSE(platform::wait_ready(request.waiting_for(), 0ms).value()) << "piece " << i;
    }
    peer.send(pieces.back());
    ASSERT_TRUE(platform::wait_ready(request.waiting_for(), kPatience).value());
    const auto outcome = request.advance();
    ASSERT_TRUE(outcome.has_value());
    ASSERT_TRUE(outcome->ok()) << outcome->error().message;
    EXPECT_EQ(outcome->value(), 503);

    // The outcome stays.
    const auto again = request.advance();
    ASSERT_TRUE(again.has_value() && again->ok());
    EXPECT_EQ(again->value(), 503);
}

TEST(StatusRequestByHand, RefusedConnectionIsTheSystemsError) {
    const loopback::Listener not_listening(false);
    Result<StatusRequest> started = StatusRequest::start("127.0.0.1", not_listening.port(), "/api/health");
    // Refused at once or later, as the system has it; either way it is the refusal.
    std::optional<Result<int>> outcome;
    if (!started) {
        outcome = Result<int>(started.error());
    } else {
        outcome = drive(started.value());
    }
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(outcome->ok());
    EXPECT_EQ(outcome->error().code, loopback::codes().refused) << outcome->error().message;
    EXPECT_FALSE(outcome->error().message.empty());
}

struct EarlyEndCase {
    const char* name;
    std::string sent;  // before the server ends the connection
    bool reset;
    int loopback::Codes::*code;
};

[[maybe_unused]] void PrintTo(const EarlyEndCase& c, std::ostream* out) { *out << c.name; }

class StatusRequestEarlyEnd : public ::testing::TestWithParam<EarlyEndCase> {};

INSTANTIATE_TEST_SUITE_P(
    Platform, StatusRequestEarlyEnd,
    ::testing::Values(EarlyEndCase{"ClosedWithoutAnswer", "", false, &loopback::Codes::not_http},
                      EarlyEndCase{"ClosedInsideTheHead", "HTTP/1.1 200 OK\r\nContent-Le", false,
                                   &loopback::Codes::not_http},
                      EarlyEndCase{"Reset", "", true, &loopback::Codes::reset}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_P(StatusRequestEarlyEnd, IsAnErrorNotAStatus) {
    if (GetParam().reset && !loopback::resets_connections()) GTEST_SKIP() << "the test's server end cannot reset here";
    loopback::Listener listener;
    std::optional<Connected> connected = connect_and_send(listener);
    ASSERT_TRUE(connected.has_value());
    if (!GetParam().sent.empty()) connected->peer.send(GetParam().sent);
    if (GetParam().reset) {
        connected->peer.reset();
    } else {
        connected->peer.close();
    }
    const auto outcome = drive(connected->request);
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(outcome->ok()) << "status " << outcome->value();
    EXPECT_EQ(outcome->error().code, loopback::codes().*GetParam().code) << outcome->error().message;
    EXPECT_FALSE(outcome->error().message.empty());
}

TEST(StatusRequestByHand, AMovedRequestGoesOnAndDestroyingItClosesAtOnce) {
    loopback::Listener listener;
    std::optional<Connected> connected = connect_and_send(listener);
    ASSERT_TRUE(connected.has_value());
    {
        StatusRequest moved = std::move(connected->request);
        connected->peer.send("HTTP/1.1 200");
        ASSERT_TRUE(platform::wait_ready(moved.waiting_for(), kPatience).value());
        EXPECT_FALSE(moved.advance().has_value());
    }
    // Mid-answer, no outcome yet: the end of the request object is the end of the connection.
    EXPECT_TRUE(connected->peer.sees_client_close());
}

}  // namespace
