// http_get_status(): status codes, transport errors, and a budget that holds against servers
// that never answer or answer at a crawl.

#include "platform/http_probe.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/unique_fd.hpp"
#include "test_support.hpp"

namespace {

using namespace std::chrono_literals;
using platform::UniqueFd;

// A TCP socket bound to an ephemeral port on 127.0.0.1, optionally listening.
UniqueFd bound_socket(bool listening, std::uint16_t& port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        (listening && ::listen(fd.get(), 4) != 0)) {
        ADD_FAILURE() << "cannot set up a local socket";
    }
    port = ntohs(address.sin_port);
    return fd;
}

// A real HTTP server, as the back-end would be.
class HttpServer {
public:
    HttpServer() {
        server_.Get("/ok", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(1 << 20, 'x'), "text/plain");  // a body nobody reads
        });
        server_.Get("/no-content",
                    [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
        server_.Get("/unavailable",
                    [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
        port_ = static_cast<std::uint16_t>(server_.bind_to_any_port("127.0.0.1"));
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        platform_test::eventually([this] { return server_.is_running(); });
    }
    ~HttpServer() {
        server_.stop();
        thread_.join();
    }
    [[nodiscard]] std::uint16_t port() const { return port_; }

private:
    httplib::Server server_;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

struct StatusCase {
    const char* host;
    const char* path;
    int status;
};

[[maybe_unused]] void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.host << c.path; }

class ProbeStatus : public ::testing::TestWithParam<StatusCase> {};

INSTANTIATE_TEST_SUITE_P(
    Platform, ProbeStatus,
    ::testing::Values(StatusCase{"127.0.0.1", "/ok", 200},
                      StatusCase{"127.0.0.1", "/no-content", 204},
                      StatusCase{"127.0.0.1", "/unavailable", 503},
                      StatusCase{"127.0.0.1", "/missing", 404},
                      // may resolve to ::1 first, where nothing listens: the next address counts
                      StatusCase{"localhost", "/ok", 200}),
    [](const auto& p) {
        return std::string(p.param.host == std::string("localhost") ? "Localhost" : "Loopback") +
               std::to_string(p.param.status);
    });

TEST_P(ProbeStatus, ReturnsTheServersStatus) {
    HttpServer server;
    const auto status =
        platform::http_get_status(GetParam().host, server.port(), GetParam().path, 2000ms);
    ASSERT_TRUE(status.ok()) << status.error().message;
    EXPECT_EQ(status.value(), GetParam().status);
}

TEST(Probe, RefusedConnectionIsAnError) {
    std::uint16_t port = 0;
    const UniqueFd not_listening =
        bound_socket(false, port);  // holds the port, refuses connections
    const auto status = platform::http_get_status("127.0.0.1", port, "/api/health", 2000ms);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().code, ECONNREFUSED);
    EXPECT_EQ(status.error().message, "Connection refused");
}

// A hand-driven server: accepts one connection, records the request head, then answers with
// `reply` sent `step` bytes at a time every `pause`, and keeps the connection open (or closes
// it when `close_after` is set) until the test ends.
class RawServer {
public:
    RawServer(std::string reply, bool close_after, std::size_t step = 0,
              std::chrono::milliseconds pause = 0ms)
        : listener_(bound_socket(true, port_)) {
        thread_ = std::thread([=, this] { serve(reply, close_after, step, pause); });
    }
    ~RawServer() {
        stop_ = true;
        thread_.join();
    }
    [[nodiscard]] std::uint16_t port() const { return port_; }
    [[nodiscard]] std::string request() {
        platform_test::eventually([this] { return request_done_.load(); });
        return request_;
    }

private:
    bool wait_readable(int fd) {
        while (!stop_) {
            pollfd watched{fd, POLLIN, 0};
            if (::poll(&watched, 1, 20) > 0) return true;
        }
        return false;
    }

    void serve(const std::string& reply, bool close_after, std::size_t step,
               std::chrono::milliseconds pause) {
        if (!wait_readable(listener_.get())) return;
        const UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        char buffer[1024];
        while (request_.find("\r\n\r\n") == std::string::npos && wait_readable(connection.get())) {
            const ssize_t got = ::recv(connection.get(), buffer, sizeof buffer, 0);
            if (got <= 0) break;
            request_.append(buffer, static_cast<std::size_t>(got));
        }
        request_done_ = true;
        for (std::size_t sent = 0; sent < reply.size() && !stop_;) {
            const std::size_t size = step == 0 ? reply.size() : std::min(step, reply.size() - sent);
            if (::send(connection.get(), reply.data() + sent, size, MSG_NOSIGNAL) <= 0) break;
            sent += size;
            std::this_thread::sleep_for(pause);
        }
        if (close_after) return;
        while (!stop_) std::this_thread::sleep_for(10ms);
    }

    std::uint16_t port_ = 0;
    UniqueFd listener_;
    std::string request_;
    std::atomic<bool> request_done_{false};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(Probe, SendsOnlyTheRequestLineHostAndConnectionClose) {
    RawServer server("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false);
    const auto status =
        platform::http_get_status("127.0.0.1", server.port(), "/api/health", 2000ms);
    ASSERT_TRUE(status.ok()) << status.error().message;
    EXPECT_EQ(status.value(), 200);
    EXPECT_EQ(server.request(),
              "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                  "\r\nConnection: close\r\n\r\n");
}

struct ReplyCase {
    const char* name;
    std::string reply;  // sent whole, then the connection closes
    int status;         // 0: an error is expected
};

[[maybe_unused]] void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.name; }

class ProbeReply : public ::testing::TestWithParam<ReplyCase> {};

INSTANTIATE_TEST_SUITE_P(
    Platform, ProbeReply,
    ::testing::Values(ReplyCase{"Http10", "HTTP/1.0 503 Service Unavailable\r\nX: y\r\n\r\n", 503},
                      ReplyCase{"NoReasonPhrase", "HTTP/1.1 204\r\n\r\n", 204},
                      ReplyCase{"NotHttp", "SSH-2.0-OpenSSH_9.2\r\n\r\n", 0},
                      ReplyCase{"LettersForStatus", "HTTP/1.1 2OO OK\r\n\r\n", 0},
                      ReplyCase{"ClosedWithoutAnswer", "", 0},
                      ReplyCase{"ClosedInsideTheHead", "HTTP/1.1 200 OK\r\nContent-Le", 0},
                      // a complete answer, but with a head no health answer needs
                      ReplyCase{"HeadTooLong", "HTTP/1.1 200 OK\r\nX: " + std::string(20000, 'a') + "\r\n\r\n", 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_P(ProbeReply, IsReadFromTheStatusLineOrRefused) {
    RawServer server(GetParam().reply, true);
    const auto status = platform::http_get_status("127.0.0.1", server.port(), "/", 2000ms);
    if (GetParam().status != 0) {
        ASSERT_TRUE(status.ok()) << status.error().message;
        EXPECT_EQ(status.value(), GetParam().status);
    } else {
        ASSERT_FALSE(status.ok());
        EXPECT_NE(status.error().code, 0);
        EXPECT_FALSE(status.error().message.empty());
    }
}

struct SlowCase {
    const char* name;
    std::string reply;
    std::size_t step;
    std::chrono::milliseconds pause;
};

[[maybe_unused]] void PrintTo(const SlowCase& c, std::ostream* out) { *out << c.name; }

class ProbeBudget : public ::testing::TestWithParam<SlowCase> {};

INSTANTIATE_TEST_SUITE_P(
    Platform, ProbeBudget,
    ::testing::Values(SlowCase{"SilentServer", "", 0, 0ms},
                      // one byte every 100 ms, headers without end: every single read is quick
                      SlowCase{"TricklingServer",
                               "HTTP/1.1 200 OK\r\nX-Slow: " + std::string(1000, 'a'), 1, 100ms}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_P(ProbeBudget, WholeAttemptEndsWithTheBudget) {
    // Also when the caller is given the time between slices: that time counts against the budget.
    for (const bool serving : {false, true}) {
        RawServer server(GetParam().reply, false, GetParam().step, GetParam().pause);
        int calls = 0;
        const platform::WhileWaiting meanwhile = [&] {
            ++calls;
            std::this_thread::sleep_for(5ms);
            return true;
        };
        const auto started = std::chrono::steady_clock::now();
        const auto status = platform::http_get_status("127.0.0.1", server.port(), "/", 1000ms,
                                                      serving ? meanwhile : platform::WhileWaiting());
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().code, ETIMEDOUT);
        EXPECT_LT(took, 5s) << "the budget was 1 s";
        EXPECT_EQ(calls > 0, serving);
    }
}

TEST(Probe, TheCallerCanAbandonAnAttemptWhileItWaits) {
    RawServer silent("", false);
    int calls = 0;
    const auto started = std::chrono::steady_clock::now();
    const auto status = platform::http_get_status("127.0.0.1", silent.port(), "/", 30s, [&] { return ++calls < 5; });
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().code, ECANCELED);
    EXPECT_EQ(calls, 5) << "asked between slices until it said no, then never again";
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << "abandoned, not timed out";
}

TEST(Probe, ValuesThatWouldChangeTheRequestAreRefused) {
    RawServer server("HTTP/1.1 200 OK\r\n\r\n", true);
    for (const char* path : {"/x HTTP/1.1\r\nX-Injected: 1\r\n\r\nGET /", "no-slash", "", "/a b"}) {
        const auto status = platform::http_get_status("127.0.0.1", server.port(), path, 1000ms);
        ASSERT_FALSE(status.ok()) << path;
        EXPECT_EQ(status.error().code, EINVAL) << path;
    }
    const auto status = platform::http_get_status("127.0.0.1\r\nX: y", server.port(), "/", 1000ms);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().code, EINVAL);
}

}  // namespace
