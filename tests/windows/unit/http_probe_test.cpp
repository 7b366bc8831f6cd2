// The health probe against a small Winsock server of the test's own: answers, failures, budget.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/http_probe.hpp"

namespace {

using namespace std::chrono_literals;

// Listens on 127.0.0.1 (a free port) and answers every connection with `reply` sent in one
// piece, or sends nothing and holds the connection while `reply` is empty.
class TinyServer {
public:
    // Leaves the port at 0 so that the system picks a free one, then reads the choice back with
    // getsockname. The thread starts last because serve() uses the listening socket at once.
    explicit TinyServer(std::string reply) : reply_(std::move(reply)) {
        WSADATA data{};
        ::WSAStartup(MAKEWORD(2, 2), &data);
        listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 8);
        int length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    TinyServer(const TinyServer&) = delete;
    TinyServer& operator=(const TinyServer&) = delete;
    // The order matters: the flag is set first, then closing the listener makes a blocked accept
    // return, which lets the join finish. The held connections are closed only after the join,
    // when the thread can no longer add to them.
    ~TinyServer() {
        stop_ = true;
        ::closesocket(listener_);  // ends the accept
        thread_.join();
        for (SOCKET held : held_) ::closesocket(held);
    }
    [[nodiscard]] std::uint16_t port() const noexcept { return port_; }
    // The request last received. It is stored before the reply is sent, so a test reads it after
    // the probe has returned with its answer.
    [[nodiscard]] const std::string& request() const noexcept { return request_; }

private:
    // Handles one connection at a time until accept fails or the stop flag is set. With a reply,
    // it does a single receive, stores what came, sends the reply and ends the stream, so the
    // client sees the end of the data.
    void serve() {
        while (!stop_) {
            const SOCKET connection = ::accept(listener_, nullptr, nullptr);
            if (connection == INVALID_SOCKET) return;
            // Keeping the socket open without reading or answering makes the client wait; closing
            // it here would end the attempt early instead of letting it run out of time.
            if (reply_.empty()) {
                held_.push_back(connection);
                continue;
            }
            char buffer[4096];
            const int got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got > 0) request_.assign(buffer, static_cast<std::size_t>(got));
            ::send(connection, reply_.data(), static_cast<int>(reply_.size()), 0);
            ::shutdown(connection, SD_SEND);
            ::closesocket(connection);
        }
    }

    std::string reply_;
    SOCKET listener_ = INVALID_SOCKET;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::string request_;
    std::vector<SOCKET> held_;
    std::thread thread_;
};

TEST(HttpProbe, ReturnsTheStatusOfTheAnswer) {
    const std::pair<std::string, int> cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 15\r\n\r\n{\"status\":\"ok\"}", 200},
        {"HTTP/1.1 503 Service Unavailable\r\n\r\n", 503},
        {"HTTP/1.0 204\r\n\r\n", 204},
    };
    for (const auto& [reply, status] : cases) {
        TinyServer server(reply);
        auto result = platform::http_get_status("127.0.0.1", server.port(), "/api/health", 5s);
        ASSERT_TRUE(result.ok()) << result.error().message;
        EXPECT_EQ(result.value(), status);
        // The whole request is compared, byte for byte, including the port in the Host header,
        // which differs for each server.
        EXPECT_EQ(server.request(), "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                                        "\r\nConnection: close\r\n\r\n");
    }
}

TEST(HttpProbe, GarbageAndClosedConnectionsAreErrors) {
    // Three ways to be no answer: another protocol's greeting, a status of two digits, and a
    // status line cut off by the end of the connection before its line break.
    for (const std::string& reply : std::vector<std::string>{"SSH-2.0-OpenSSH\r\n\r\n", "HTTP/1.1 20 OK\r\n\r\n", "HTTP/1.1 200"}) {
        TinyServer server(reply);
        auto result = platform::http_get_status("127.0.0.1", server.port(), "/api/health", 5s);
        ASSERT_FALSE(result.ok()) << reply;
        EXPECT_FALSE(result.error().message.empty());
    }
}

TEST(HttpProbe, NobodyListeningIsAnErrorWithTheSystemsText) {
    // Starting a server and destroying it at once yields a port that was free a moment ago and now
    // has no listener, so the connection is refused.
    std::uint16_t port = 0;
    { const TinyServer closed("x"); port = closed.port(); }
    auto result = platform::http_get_status("127.0.0.1", port, "/api/health", 5s);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, WSAECONNREFUSED);
    EXPECT_FALSE(result.error().message.empty());
}

TEST(HttpProbe, ASilentServerCostsNoMoreThanTheBudget) {
    const TinyServer silent("");
    const auto started = std::chrono::steady_clock::now();
    auto result = platform::http_get_status("127.0.0.1", silent.port(), "/api/health", 300ms);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, WSAETIMEDOUT);
    // The lower bound shows that the probe really waited and did not fail at once; it sits 50 ms
    // below the 300 ms budget to allow for coarse timers. The upper bound is generous so that a
    // slow machine does not fail the test.
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 10s) << "the budget bounds the whole attempt";
}

TEST(HttpProbe, TheCallerCanAbandonAnAttemptWhileItWaits) {
    const TinyServer silent("");
    int calls = 0;
    // The callback returns true for calls 1 to 4 and false on the fifth. The budget of 30 s is
    // long enough that the attempt ends by the callback's refusal and not by a timeout, which
    // would give another error code.
    auto result = platform::http_get_status("127.0.0.1", silent.port(), "/api/health", 30s, [&] { return ++calls < 5; });
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, ERROR_CANCELLED);
    EXPECT_EQ(calls, 5) << "asked between slices until it said no, then never again";
}

TEST(HttpProbe, RefusesValuesThatWouldChangeTheRequest) {
    // A space in the path, a path without its leading slash, a line break in the host that would
    // add a header, and an empty host. The error code expected is the one for a bad parameter, not
    // a connection error from port 1.
    for (const auto& [host, path] : {std::pair<std::string, std::string>{"127.0.0.1", "/a b"},
                                     {"127.0.0.1", "no-slash"},
                                     {"127.0.0.1\r\nX: y", "/"},
                                     {"", "/"}}) {
        auto result = platform::http_get_status(host, 1, path, 1s);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().code, ERROR_INVALID_PARAMETER);
    }
}

}  // namespace
