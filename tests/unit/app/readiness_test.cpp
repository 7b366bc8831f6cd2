#include <gtest/gtest.h>

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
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
        EXPECT_TRUE(wait_for_backend(server.port(), 15s)) << c.what;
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
    EXPECT_FALSE(wait_for_backend(closed_port(), 1s));
    const auto log = a.log_text();
    EXPECT_NE(log.find("[ERROR][app_lib] ❌ Sidecar 启动超时 (1s)\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("已就绪"), std::string::npos);
}

TEST(Readiness, AServerThatNeverAnswersCannotStretchTheWait) {
    // Accepts connections (the kernel does, from the backlog) and never answers.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd, 16), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);

    AssembledApp a;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(wait_for_backend(ntohs(address.sin_port), 2s));
    // Generous: it shows the wait did not hang on the silent server, not how fast it is.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);
    ::close(fd);
}

}  // namespace
}  // namespace app_lib
