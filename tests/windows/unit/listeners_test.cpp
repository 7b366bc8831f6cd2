// loopback_listeners() on Windows: real listeners of the helper, in our job, below our child, or
// somebody else's.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/job.hpp"
#include "platform/listeners.hpp"
#include "platform/process.hpp"
#include "platform/win32/unique_win_handle.hpp"
#include "win_test_support.hpp"

namespace {

using namespace std::chrono_literals;
using Kind = platform::ListenerOwner::Kind;

// A port that nobody holds on 127.0.0.1 at the moment of asking.
std::uint16_t free_port() {
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return 0;
    const SOCKET probe = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof where;
    std::uint16_t port = 0;
    if (::bind(probe, reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0 &&
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&where), &size) == 0)
        port = ntohs(where.sin_port);
    ::closesocket(probe);
    ::WSACleanup();
    return port;
}

// A helper that listens (itself or through its child), with or without our job; ended with
// the test.
class Server {
public:
    Server(const std::string& mode, const std::string& address, std::uint16_t port, bool with_job) {
        if (with_job) {
            auto made = platform::Job::create();
            EXPECT_TRUE(made.ok());
            if (made) job_.emplace(std::move(made.value()));
        }
        auto started = wintest::start_helper({mode, address, std::to_string(port)}, {}, job_ ? &*job_ : nullptr);
        EXPECT_TRUE(started.ok()) << (started ? "" : started.error().message);
        if (!started) return;
        child_.emplace(std::move(started).value());
        if (job_) {
            EXPECT_TRUE(job_->assign(*child_).ok());
        }
        output_.attach(*child_);
        EXPECT_TRUE(output_.wait_for("\n", 30s)) << output_.text();
        const std::string text = output_.text();
        const auto at = text.find("listening ");
        if (at != std::string::npos) listener_pid_ = static_cast<DWORD>(std::stoul(text.substr(at + 10)));
        EXPECT_NE(listener_pid_, 0u) << text;
        // Held while it surely runs: an ended process's id may soon name somebody else's.
        listener_ = platform::UniqueWinHandle(::OpenProcess(PROCESS_TERMINATE, FALSE, listener_pid_));
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    ~Server() {
        if (child_) (void)platform::kill_tree(*child_);
        if (listener_) ::TerminateProcess(listener_.get(), 9);
    }

    [[nodiscard]] const platform::Child& child() const { return *child_; }
    [[nodiscard]] const platform::Job* job() const { return job_ ? &*job_ : nullptr; }
    [[nodiscard]] DWORD listener_pid() const { return listener_pid_; }

private:
    std::optional<platform::Job> job_;
    std::optional<platform::Child> child_;
    wintest::Output output_;
    DWORD listener_pid_ = 0;
    platform::UniqueWinHandle listener_;
};

// Wine 8 lists the listening sockets with their addresses but gives every one the owning process
// 0: there the check cannot tell whose a listener is, and says so as an error instead of a
// verdict. Windows and Wine 10 name the owners, and then the verdict is checked.
bool owners_unnamed(const platform::Result<platform::LoopbackListeners>& seen) {
    if (seen.ok() || !wintest::running_under_wine()) return false;
    EXPECT_EQ(seen.error().message, "系统没有报告监听该端口的进程");
    return true;
}

struct OwnCase {
    const char* name;
    const char* mode;
    const char* address;
    bool with_job;
    Kind ipv4;
    Kind ipv6;
};

class OwnListener : public ::testing::TestWithParam<OwnCase> {};

INSTANTIATE_TEST_SUITE_P(
    Platform, OwnListener,
    ::testing::Values(OwnCase{"Ipv4InOurJob", "listen", "127.0.0.1", true, Kind::ours, Kind::nobody},
                      OwnCase{"Ipv6InOurJob", "listen", "::1", true, Kind::nobody, Kind::ours},
                      OwnCase{"ThroughItsChildInOurJob", "listen-child", "127.0.0.1", true, Kind::ours, Kind::nobody},
                      OwnCase{"ThroughItsChildWithoutJob", "listen-child", "127.0.0.1", false, Kind::ours,
                              Kind::nobody}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_P(OwnListener, IsOurs) {
    const OwnCase& c = GetParam();
    const std::uint16_t port = free_port();
    ASSERT_NE(port, 0);
    Server server(c.mode, c.address, port, c.with_job);
    auto seen = platform::loopback_listeners(port, &server.child(), server.job());
    if (owners_unnamed(seen)) return;
    ASSERT_TRUE(seen.ok()) << seen.error().message;
    EXPECT_EQ(seen.value().ipv4.kind, c.ipv4);
    EXPECT_EQ(seen.value().ipv6.kind, c.ipv6);
}

TEST(Listeners, AForeignListenerIsNamed) {
    const std::uint16_t port = free_port();
    ASSERT_NE(port, 0);
    Server ours("listen", "::1", port, true);
    Server theirs("listen", "127.0.0.1", port, false);
    auto seen = platform::loopback_listeners(port, &ours.child(), ours.job());
    if (owners_unnamed(seen)) return;
    ASSERT_TRUE(seen.ok()) << seen.error().message;
    EXPECT_EQ(seen.value().ipv6.kind, Kind::ours);
    EXPECT_EQ(seen.value().ipv4.kind, Kind::foreign);
    EXPECT_EQ(seen.value().ipv4.pid, theirs.listener_pid());
    EXPECT_EQ(seen.value().ipv4.program, "platform_win_helper.exe");
}

TEST(Listeners, NobodyOnAFreePort) {
    const std::uint16_t port = free_port();
    ASSERT_NE(port, 0);
    Server unrelated("listen", "127.0.0.1", free_port(), true);
    auto seen = platform::loopback_listeners(port, &unrelated.child(), unrelated.job());
    ASSERT_TRUE(seen.ok()) << seen.error().message;
    EXPECT_EQ(seen.value().ipv4.kind, Kind::nobody);
    EXPECT_EQ(seen.value().ipv6.kind, Kind::nobody);
}

}  // namespace
