#include <gtest/gtest.h>

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <vector>
#include <thread>

#include "app/backend.hpp"
#include "app_fixture.hpp"

namespace app_lib {
namespace {

using namespace std::chrono_literals;
using testing_support::AssembledApp;

// A health endpoint on a free loopback port, answering `status_for(attempt)`.
class HealthServer {
public:
    explicit HealthServer(std::function<int(int)> status_for) {
        server_.Get("/api/health", [this, status_for](const httplib::Request&, httplib::Response& res) {
            res.status = status_for(++attempts_);
            res.set_content("{}", "application/json");
        });
        port_ = static_cast<std::uint16_t>(server_.bind_to_any_port("127.0.0.1"));
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~HealthServer() {
        server_.stop();
        thread_.join();
    }
    std::uint16_t port() const { return port_; }
    int attempts() const { return attempts_; }

private:
    httplib::Server server_;
    std::uint16_t port_ = 0;
    std::atomic<int> attempts_{0};
    std::thread thread_;
};

// A port on which nothing listens: bound, then closed.
std::uint16_t closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

using Clock = std::chrono::steady_clock;

// The event loop as the wait sees it: served until the time asked, never ending.
bool served_until(Clock::time_point until) {
    std::this_thread::sleep_until(until);
    return true;
}

// A socket that accepts connections (the kernel does, from the backlog) and never answers.
struct SilentListener {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    std::uint16_t port = 0;
    SilentListener() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd, 16), 0);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~SilentListener() { ::close(fd); }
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
        AssembledApp a;
        HealthServer server(c.status_for);
        EXPECT_EQ(wait_for_backend(server.port(), 15s, served_until), Readiness::ready) << c.what;
        EXPECT_EQ(server.attempts(), c.attempts) << c.what;
        const auto log = a.log_text();
        EXPECT_NE(log.find("[INFO][app_lib] 等待 Sidecar 就绪 (超时 15s)...\n"), std::string::npos) << log;
        EXPECT_NE(log.find("[INFO][app_lib] ✅ Sidecar 已就绪 (端口 " + std::to_string(server.port()) + ")\n"),
                  std::string::npos)
            << log;
    }
}

TEST(Readiness, NothingListeningRunsOutTheBudget) {
    AssembledApp a;
    EXPECT_EQ(wait_for_backend(closed_port(), 1s, served_until), Readiness::timed_out);
    const auto log = a.log_text();
    EXPECT_NE(log.find("[ERROR][app_lib] ❌ Sidecar 启动超时 (1s)\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("已就绪"), std::string::npos);
}

TEST(Readiness, AServerThatNeverAnswersCannotStretchTheWait) {
    SilentListener silent;
    AssembledApp a;
    const auto start = Clock::now();
    EXPECT_EQ(wait_for_backend(silent.port, 2s, served_until), Readiness::timed_out);
    // Generous: it shows the wait did not hang on the silent server, not how fast it is.
    EXPECT_LT(Clock::now() - start, 6s);
}

// Each call the wait makes to let the loop serve: when, and until when.
struct ServeCall {
    Clock::time_point at, until;
};

TEST(Readiness, TheLoopIsServedThroughThePausesAndTheAttempts) {
    AssembledApp a;
    // Two refusals, then an answer that takes a while: the loop is served during that attempt too.
    HealthServer server([](int n) {
        if (n == 3) std::this_thread::sleep_for(200ms);
        return n <= 2 ? 503 : 200;
    });
    std::vector<ServeCall> calls;
    const auto serve = [&](Clock::time_point until) {
        calls.push_back({Clock::now(), until});
        return served_until(until);
    };
    ASSERT_EQ(wait_for_backend(server.port(), 15s, serve), Readiness::ready);

    const auto pauses = std::count_if(calls.begin(), calls.end(), [](const ServeCall& c) {
        return c.until - c.at > 450ms && c.until - c.at <= kReadinessPause;
    });
    EXPECT_EQ(pauses, 2) << "one pause of 500 ms after each failed attempt";
    const auto during_attempts =
        std::count_if(calls.begin(), calls.end(), [](const ServeCall& c) { return c.until <= c.at; });
    EXPECT_GE(during_attempts, 5) << "the loop is served while the slow answer is awaited";
}

TEST(Readiness, TheProgramEndingMeanwhileEndsTheWaitAtOnce) {
    struct {
        const char* what;
        std::function<int(int)> status_for;  // null: a server that never answers
    } cases[] = {
        {"during a pause", [](int) { return 503; }},
        {"during an attempt", nullptr},
    };
    for (const auto& c : cases) {
        AssembledApp a;
        std::optional<HealthServer> server;
        std::optional<SilentListener> silent;
        std::uint16_t port = 0;
        if (c.status_for) {
            port = server.emplace(c.status_for).port();
        } else {
            port = silent.emplace().port;
        }
        int calls = 0;
        // The loop serves twice, then the window is closed.
        const auto serve = [&](Clock::time_point until) { return ++calls <= 2 && served_until(until); };
        const auto start = Clock::now();
        EXPECT_EQ(wait_for_backend(port, 15s, serve), Readiness::ended) << c.what;
        EXPECT_LT(Clock::now() - start, 5s) << c.what << ": the wait did not go on to its budget";
        if (server) {
            EXPECT_LE(server->attempts(), 3) << c.what << ": no attempt after the end";
        }
        const auto log = a.log_text();
        EXPECT_EQ(log.find("已就绪"), std::string::npos) << log;
        EXPECT_EQ(log.find("超时 ("), std::string::npos) << c.what << ": nothing timed out\n" << log;
    }
}

}  // namespace
}  // namespace app_lib
