/*
 * Runs ReadinessWait on the real event loop against small local servers and checks its outcome,
 * its number of attempts and its log lines. WaitingApp starts the wait from the set-up hook, and
 * the wait's callback stores the outcome and ends the loop. HealthServer answers from threads of
 * its own and counts the attempts, while SilentListener takes connections and leaves them
 * unanswered. A test has to assign the start function before it runs the application, because the
 * hook calls it.
 */
#include <gtest/gtest.h>

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <stdexcept>
#include <vector>
#include <thread>

#include "app/backend.hpp"
#include "app_fixture.hpp"

namespace app_lib {
namespace {

using namespace std::chrono_literals;
using testing_support::AssembledApp;

// A health endpoint on a free loopback port (or on `port`), answering `status_for(attempt)`.
class HealthServer {
public:
    // Returns only once the server is running, so a wait started afterwards cannot be refused
    // because the thread was slow to start.
    explicit HealthServer(std::function<int(int)> status_for, std::uint16_t port = 0) {
        server_.Get("/api/health", [this, status_for](const httplib::Request&, httplib::Response& res) {
            // Counted before the call, so the first attempt is number 1.
            res.status = status_for(++attempts_);
            res.set_content("{}", "application/json");
        });
        if (port == 0)
            port_ = static_cast<std::uint16_t>(server_.bind_to_any_port("127.0.0.1"));
        else if (server_.bind_to_port("127.0.0.1", port))
            port_ = port;
        else
            throw std::runtime_error("the port is taken");
        // The port is bound before the thread starts, so port() is already right and a taken port
        // throws in the test's own thread.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~HealthServer() {
        // Stopping makes the listening call return; without it the join would block for ever.
        server_.stop();
        thread_.join();
    }
    std::uint16_t port() const { return port_; }
    int attempts() const { return attempts_; }

private:
    httplib::Server server_;
    std::uint16_t port_ = 0;
    // Atomic because the server's threads raise it while the test's thread reads it.
    std::atomic<int> attempts_{0};
    std::thread thread_;
};

using Clock = std::chrono::steady_clock;

// A socket that accepts connections (the kernel does, from the backlog) and never answers.
struct SilentListener {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    std::uint16_t port = 0;
    SilentListener() {
        // Port 0 asks the kernel for a free port, which is read back after the bind.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // The connection is completed by the kernel although accept is not called, so a client
        // connects and then waits for a reply.
        EXPECT_EQ(::listen(fd, 16), 0);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~SilentListener() { ::close(fd); }
};

// The assembly with a set-up of the test's own: the wait runs on the real event loop.
struct WaitingApp {
    // Empty until a test assigns it; the hook below reads it when it runs, not when the
    // application is built.
    std::function<void(deskview::App&)> start;
    AssembledApp a{{}, [this](deskview::Builder& builder) {
                       builder.early_setup({}).setup([this](deskview::App& app) { start(app); });
                   }};
    // Declared after the application, so it is destroyed first and does not outlive the loop it
    // works on.
    std::unique_ptr<ReadinessWait> wait;
    std::optional<Readiness> outcome;

    // Waits on `port` with `timing`; the application ends when the wait does.
    Readiness wait_on(std::uint16_t port, ReadinessTiming timing) {
        // Capturing the parameters by reference is enough, because the loop runs and ends within
        // this call.
        start = [&](deskview::App& app) {
            wait = std::make_unique<ReadinessWait>(app, port, timing, [&](Readiness r) {
                outcome = r;
                app.exit(0);
            });
        };
        a.run();
        // A run that ended without an outcome reads as a timeout; if the time limit ended it,
        // run() has already recorded a failure.
        return outcome.value_or(Readiness::timed_out);
    }
};

TEST(Readiness, TheFirst200EndsTheWait) {
    struct {
        const char* what;
        std::function<int(int)> status_for;
        int attempts;
    } cases[] = {
        {"ready at once", [](int) { return 200; }, 1},
        {"503 twice, then 200", [](int n) { return n <= 2 ? 503 : 200; }, 3},
        {"another 2xx is not ready", [](int n) { return n == 1 ? 204 : 200; }, 2},
    };
    for (const auto& c : cases) {
        WaitingApp w;
        HealthServer server(c.status_for);
        EXPECT_EQ(w.wait_on(server.port(), {15s, 100ms}), Readiness::ready) << c.what;
        // The exact count also shows that the wait stops at the first 200: 503, 503, 200 makes
        // three attempts, and 204, 200 makes two.
        EXPECT_EQ(server.attempts(), c.attempts) << c.what;
        const auto log = w.a.log_text();
        EXPECT_NE(log.find("[INFO][app_lib] 等待 Sidecar 就绪 (超时 15s)...\n"), std::string::npos) << log;
        EXPECT_NE(log.find("[INFO][app_lib] ✅ Sidecar 已就绪 (端口 " + std::to_string(server.port()) + ")\n"),
                  std::string::npos)
            << log;
    }
}

TEST(Readiness, AListenerThatAppearsAfterARefusedAttemptIsTriedAtOnceButOnlyOnce) {
    // The pause is as long as the whole budget: an attempt made before the pause ends can only be
    // the one the listener brought forward.
    struct {
        const char* what;
        bool serving_at_start;            // else the port refuses the first attempt
        std::optional<int> server_from;   // the listener look that starts the server (by number)
        std::function<int(int)> status_for;
        Readiness outcome;
        int answered;                     // attempts the server answered
        std::function<bool(int)> looks;   // how many looks were made
    } cases[] = {
        {"a listener appears during the pause", false, 2, [](int) { return 200; }, Readiness::ready, 1,
         [](int n) { return n == 2; }},
        {"there already when the loop hears of the refusal", false, 1, [](int) { return 200; }, Readiness::ready, 1,
         [](int n) { return n == 1; }},
        {"it appears, and does not answer 200 yet", false, 2, [](int n) { return n == 1 ? 503 : 200; },
         Readiness::timed_out, 1, [](int n) { return n == 2; }},
        {"a server answered, not 200: no looks", true, std::nullopt, [](int n) { return n == 1 ? 503 : 200; },
         Readiness::timed_out, 1, [](int n) { return n == 0; }},
        {"nothing ever listens", false, std::nullopt, [](int) { return 200; }, Readiness::timed_out, 0,
         [](int n) { return n > 2; }},
    };
    for (const auto& c : cases) {
        WaitingApp w;
        // Nothing listens here at first, so the first attempt is refused unless the server is
        // started on the next lines.
        const std::uint16_t port = testing_support::free_port();
        std::optional<HealthServer> server;
        if (c.serving_at_start) server.emplace(c.status_for, port);
        int looks = 0;
        // The set-up is written out instead of using wait_on because the wait also needs the look
        // function, its last argument.
        w.start = [&](deskview::App& app) {
            w.wait = std::make_unique<ReadinessWait>(
                app, port, ReadinessTiming{1s, 1000ms, 20ms},
                [&](Readiness r) {
                    w.outcome = r;
                    app.exit(0);
                },
                nullptr,
                [&] {
                    // Starts the server exactly at the given look: with 2, the first look reports
                    // nothing and the second finds a listener. An empty server_from equals no
                    // number, so in those cases no server is started here.
                    if (++looks == c.server_from && !server) server.emplace(c.status_for, port);
                    return server.has_value();
                });
        };
        w.a.run();
        EXPECT_EQ(w.outcome, c.outcome) << c.what;
        // In the 503 case the server would answer 200 the second time, so a count of 1 proves that
        // the listener brought forward one attempt and no more.
        EXPECT_EQ(server ? server->attempts() : 0, c.answered) << c.what;
        EXPECT_TRUE(c.looks(looks)) << c.what << ": " << looks << " looks";
    }
}

TEST(Readiness, NothingListeningRunsOutTheBudget) {
    WaitingApp w;
    EXPECT_EQ(w.wait_on(testing_support::free_port(), {1s, 100ms}), Readiness::timed_out);
    const auto log = w.a.log_text();
    EXPECT_NE(log.find("[ERROR][app_lib] ❌ Sidecar 启动超时 (1s)\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("已就绪"), std::string::npos);
}

TEST(Readiness, AServerThatNeverAnswersCannotStretchTheWait) {
    SilentListener silent;
    WaitingApp w;
    // Taken after the application is built, so the measured time covers the wait and not the
    // build.
    const auto start = Clock::now();
    EXPECT_EQ(w.wait_on(silent.port, {2s, 100ms}), Readiness::timed_out);
    // Generous: it shows the wait did not hang on the silent server, not how fast it is.
    EXPECT_LT(Clock::now() - start, 10s);
}

TEST(Readiness, TheLoopServesOtherWorkWhileAnAttemptWaitsForItsAnswer) {
    WaitingApp w;
    // Set on the loop's thread and read on the server's.
    std::atomic<bool> served{false};
    // Filled in by the set-up before the wait exists, so it is valid by the time the first request
    // reaches the server.
    deskview::App* app = nullptr;
    // The server holds its answer until the loop has run work posted meanwhile: a wait that held
    // the loop would never see the answer before the server gives up.
    HealthServer server([&](int) {
        app->post([&] { served = true; });
        // Gives up after 500 rounds of 10 ms, about 5 s, so a blocked loop fails the last check
        // instead of hanging the test.
        for (int i = 0; i < 500 && !served; ++i) std::this_thread::sleep_for(10ms);
        return 200;
    });
    w.start = [&](deskview::App& a) {
        app = &a;
        w.wait = std::make_unique<ReadinessWait>(a, server.port(), ReadinessTiming{15s, 100ms}, [&](Readiness r) {
            w.outcome = r;
            a.exit(0);
        });
    };
    w.a.run();
    EXPECT_EQ(w.outcome, Readiness::ready);
    EXPECT_TRUE(served) << "the loop was held while the attempt waited";
}

TEST(Readiness, AnAbandonedWaitReportsNothingAndAttemptsNoMore) {
    struct {
        const char* what;
        std::function<int(int)> status_for;  // null: a server that never answers
    } cases[] = {
        {"during a pause", [](int) { return 503; }},
        {"during an attempt", nullptr},
    };
    for (const auto& c : cases) {
        WaitingApp w;
        std::optional<HealthServer> server;
        std::optional<SilentListener> silent;
        // A case without a status function gets the silent listener, so its first attempt is still
        // open when the wait is dropped.
        const std::uint16_t port = c.status_for ? server.emplace(c.status_for).port() : silent.emplace().port;
        bool reported = false;
        // Declared outside the set-up function so that the handles last beyond its return.
        deskview::ScheduledPtr abandon, end;
        w.start = [&](deskview::App& app) {
            w.wait = std::make_unique<ReadinessWait>(app, port, ReadinessTiming{15s, 300ms}, [&](Readiness) {
                reported = true;
            });
            // At 150 ms the first attempt has had its 503 and the 300 ms pause is still running,
            // or the silent server still owes its answer.
            abandon = app.start_timer(150ms, [&] { w.wait.reset(); });
            // Leaves the loop running long enough after the wait is dropped for a next attempt to
            // show up if one were still scheduled.
            end = app.start_timer(1s, [&] { app.exit(0); });
        };
        const auto start = Clock::now();
        w.a.run();
        // Well under the 15 s budget, so a destructor that sat out the attempt would be noticed.
        EXPECT_LT(Clock::now() - start, 8s) << c.what << ": abandoning an attempt waits for no answer";
        EXPECT_FALSE(reported) << c.what;
        if (server) {
            EXPECT_EQ(server->attempts(), 1) << c.what << ": no attempt after the wait was given up";
        }
        const auto log = w.a.log_text();
        EXPECT_EQ(log.find("超时 ("), std::string::npos) << c.what << ": nothing timed out\n" << log;
    }
}

}  // namespace
}  // namespace app_lib
