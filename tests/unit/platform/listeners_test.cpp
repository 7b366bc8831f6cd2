// loopback_listeners(): real servers on free ports, held by the child itself, by its child, by an
// orphan of its tree, or by somebody else; found through the kernel's lists of children or, as
// on kernels without them, by the scan of every process.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/job.hpp"
#include "platform/listeners.hpp"
#include "platform/posix/listening_sockets.hpp"
#include "platform/process.hpp"
#include "platform/unique_fd.hpp"
#include "test_support.hpp"

namespace {

using namespace platform_test;
using platform::ListenerOwner;
using Kind = platform::ListenerOwner::Kind;
using platform::listeners_detail::LocalAddress;

const std::filesystem::path kListenerExe = PLATFORM_TEST_LISTENER;
const std::filesystem::path kProbeExe = PLATFORM_LISTENER_PROBE;

// A port free on both loopback addresses at the moment of asking.
std::uint16_t free_port() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        platform::UniqueFd v4(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof where;
        if (::bind(v4.get(), reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
            ::getsockname(v4.get(), reinterpret_cast<sockaddr*>(&where), &size) != 0)
            continue;
        platform::UniqueFd v6(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in6 where6{};
        where6.sin6_family = AF_INET6;
        where6.sin6_addr = in6addr_loopback;
        where6.sin6_port = where.sin_port;
        if (::bind(v6.get(), reinterpret_cast<sockaddr*>(&where6), sizeof where6) == 0) return ntohs(where.sin_port);
    }
    ADD_FAILURE() << "no free port";
    return 0;
}

// A listener program started as a child of ours, with or without a job; ended with the test.
class Server {
public:
    Server(const std::string& how, const std::string& address, std::uint16_t port, bool with_job) {
        if (with_job) {
            auto made = platform::Job::create();
            if (!made.ok()) {
                ADD_FAILURE() << made.error().error.message;
                return;
            }
            job_.emplace(std::move(made.value()));
        }
        platform::LaunchOptions options;
        options.program = kListenerExe;
        options.args = {how, address, std::to_string(port), (temp_ / "pid").string()};
        options.job = job_ ? &*job_ : nullptr;
        auto started = platform::spawn(options);
        if (!started.ok()) {
            ADD_FAILURE() << started.error().message;
            return;
        }
        child_.emplace(std::move(started.value()));
        if (job_ && !job_->assign(*child_).ok()) ADD_FAILURE() << "not assigned";
        const std::string pid = await_file(temp_ / "pid");
        if (pid.empty()) ADD_FAILURE() << how << " " << address << ": never listened";
        listener_pid_ = static_cast<pid_t>(std::atol(pid.c_str()));
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    ~Server() {
        if (child_) (void)platform::kill_tree(*child_);
        // An orphan without a job is no longer in the child's tree.
        if (listener_pid_ > 0 && !job_) kill_leftover(listener_pid_);
    }

    [[nodiscard]] const platform::Child& child() const { return *child_; }
    [[nodiscard]] const platform::Job* job() const { return job_ ? &*job_ : nullptr; }
    [[nodiscard]] pid_t listener_pid() const { return listener_pid_; }

private:
    TempDir temp_;
    std::optional<platform::Job> job_;
    std::optional<platform::Child> child_;
    pid_t listener_pid_ = 0;
};

struct OwnCase {
    const char* name;
    const char* how;
    const char* address;
    bool with_job;
    Kind ipv4;
    Kind ipv6;
};

class OwnListener : public ::testing::TestWithParam<OwnCase> {};

INSTANTIATE_TEST_SUITE_P(
    Platform, OwnListener,
    ::testing::Values(OwnCase{"Ipv4Loopback", "listen", "127.0.0.1", false, Kind::ours, Kind::nobody},
                      OwnCase{"Ipv6Loopback", "listen", "::1", false, Kind::nobody, Kind::ours},
                      OwnCase{"Ipv4Wildcard", "listen", "0.0.0.0", false, Kind::ours, Kind::nobody},
                      OwnCase{"DualStackWildcard", "listen", "::", false, Kind::ours, Kind::ours},
                      OwnCase{"ThroughItsChild", "child", "127.0.0.1", false, Kind::ours, Kind::nobody},
                      OwnCase{"ThroughItsChildUnderJob", "child", "::1", true, Kind::nobody, Kind::ours},
                      // The orphan's parent is gone: only the job's guard, which adopted it, ties
                      // it to us.
                      OwnCase{"ThroughAnOrphanUnderJob", "orphan", "127.0.0.1", true, Kind::ours, Kind::nobody},
                      OwnCase{"ThroughAnOrphanWithoutJob", "orphan", "127.0.0.1", false, Kind::foreign,
                              Kind::nobody}),
    [](const auto& p) { return std::string(p.param.name); });

void expect_verdict(const platform::LoopbackListeners& seen, const OwnCase& c, pid_t listener) {
    EXPECT_EQ(seen.ipv4.kind, c.ipv4);
    EXPECT_EQ(seen.ipv6.kind, c.ipv6);
    if (c.ipv4 == Kind::foreign) {
        EXPECT_EQ(seen.ipv4.pid, static_cast<std::uint32_t>(listener));
        EXPECT_EQ(seen.ipv4.program, "platform_test_listener");
    }
}

TEST_P(OwnListener, IsClassedByTheTreeOfItsHolder) {
    const OwnCase& c = GetParam();
    const std::uint16_t port = free_port();
    Server server(c.how, c.address, port, c.with_job);
    auto seen = platform::loopback_listeners(port, &server.child(), server.job());
    ASSERT_TRUE(seen.ok()) << seen.error().message;
    expect_verdict(seen.value(), c, server.listener_pid());
}

// A kernel that keeps no lists of children leaves a holder below the back-end to the scan of
// every process and its parent chain: the verdict is the same.
TEST_P(OwnListener, IsClassedAlikeWithoutTheKernelsListsOfChildren) {
    const OwnCase& c = GetParam();
    const std::uint16_t port = free_port();
    Server server(c.how, c.address, port, c.with_job);
    auto sockets = platform::posix::listening_sockets(port);
    ASSERT_TRUE(sockets.ok()) << sockets.error().message;
    expect_verdict(platform::posix::classify_listeners(sockets.value(), &server.child(), false), c,
                   server.listener_pid());
}

TEST(Listeners, NobodyOnAFreePort) {
    const std::uint16_t port = free_port();
    Server unrelated("listen", "127.0.0.1", free_port(), false);
    auto seen = platform::loopback_listeners(port, &unrelated.child());
    ASSERT_TRUE(seen.ok()) << seen.error().message;
    EXPECT_EQ(seen.value().ipv4, ListenerOwner{});
    EXPECT_EQ(seen.value().ipv6, ListenerOwner{});
}

// Our back-end answers on one address, somebody else on the other: the other one is named.
TEST(Listeners, AForeignHolderIsNamedBesideOurs) {
    const std::uint16_t port = free_port();
    Server ours("listen", "127.0.0.1", port, true);
    Server theirs("listen", "::1", port, false);
    auto seen = platform::loopback_listeners(port, &ours.child(), ours.job());
    ASSERT_TRUE(seen.ok()) << seen.error().message;
    EXPECT_EQ(seen.value().ipv4.kind, Kind::ours);
    EXPECT_EQ(seen.value().ipv6.kind, Kind::foreign);
    EXPECT_EQ(seen.value().ipv6.pid, static_cast<std::uint32_t>(theirs.listener_pid()));
    EXPECT_EQ(seen.value().ipv6.program, "platform_test_listener");
}

// A child that has ended proves nothing: its pid may already be somebody else's.
TEST(Listeners, NothingIsOursOnceTheChildHasEnded) {
    const std::uint16_t port = free_port();
    Server theirs("listen", "127.0.0.1", port, false);
    auto ended = platform::spawn(child_options({"exit", "0"}));
    ASSERT_TRUE(ended.ok()) << ended.error().message;
    ASSERT_TRUE(eventually([&] { return ended.value().poll() == platform::ProcessState::exited; }));
    auto seen = platform::loopback_listeners(port, &ended.value());
    ASSERT_TRUE(seen.ok()) << seen.error().message;
    EXPECT_EQ(seen.value().ipv4.kind, Kind::foreign);
}

// Another user's server is foreign; only root may look into its descriptors to name it.
TEST(Listeners, AnotherUsersServerIsForeignAndNamedWhereWeMayLook) {
    if (::geteuid() != 0) GTEST_SKIP() << "starting a server as another user needs root";
    const std::uint16_t port = free_port();
    Server theirs("listen-as-nobody", "127.0.0.1", port, false);
    Server unrelated("listen", "127.0.0.1", free_port(), true);
    auto seen = platform::loopback_listeners(port, &unrelated.child(), unrelated.job());
    ASSERT_TRUE(seen.ok()) << seen.error().message;
    EXPECT_EQ(seen.value().ipv4.kind, Kind::foreign);
    EXPECT_EQ(seen.value().ipv4.pid, static_cast<std::uint32_t>(theirs.listener_pid()));
    EXPECT_EQ(seen.value().ipv4.program, "platform_test_listener");
}

// Where netlink sockets are refused (as in some sandboxes), /proc's tables stand in: the same
// listener is found and its holder named.
TEST(Listeners, ProcTablesStandInWhereNetlinkIsRefused) {
    const std::uint16_t port = free_port();
    Server theirs("listen", "::", port, false);
    platform::LaunchOptions options;
    options.program = kProbeExe;
    options.args = {std::to_string(port)};
    const Finished probe = run_to_end(options);
    const std::string named = "foreign " + std::to_string(theirs.listener_pid()) + " platform_test_listener\n";
    EXPECT_EQ(probe.output, "netlink " + std::to_string(EAFNOSUPPORT) + "\nipv4 " + named + "ipv6 " + named);
}

LocalAddress ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    LocalAddress address;
    address.bytes = {a, b, c, d};
    return address;
}

LocalAddress ipv6(std::initializer_list<std::uint8_t> tail_from_10) {
    LocalAddress address;
    address.ipv6 = true;
    std::size_t i = 16 - tail_from_10.size();
    for (const std::uint8_t byte : tail_from_10) address.bytes[i++] = byte;
    return address;
}

TEST(Listeners, WhichLoopbackAnAddressAnswers) {
    struct Row {
        const char* name;
        LocalAddress address;
        bool ipv4;
        bool ipv6;
    };
    const Row rows[] = {
        {"127.0.0.1", ipv4(127, 0, 0, 1), true, false},
        {"0.0.0.0", ipv4(0, 0, 0, 0), true, false},
        {"127.0.0.2", ipv4(127, 0, 0, 2), false, false},
        {"192.168.1.5", ipv4(192, 168, 1, 5), false, false},
        {"::", ipv6({}), true, true},
        {"::1", ipv6({1}), false, true},
        {"::ffff:127.0.0.1", ipv6({0xff, 0xff, 127, 0, 0, 1}), true, false},
        {"::ffff:0.0.0.0", ipv6({0xff, 0xff, 0, 0, 0, 0}), true, false},
        {"::ffff:10.0.0.1", ipv6({0xff, 0xff, 10, 0, 0, 1}), false, false},
        {"::2", ipv6({2}), false, false},
    };
    for (const Row& row : rows) {
        const auto covered = platform::listeners_detail::coverage_of(row.address);
        EXPECT_EQ(covered.ipv4, row.ipv4) << row.name;
        EXPECT_EQ(covered.ipv6, row.ipv6) << row.name;
    }
}

}  // namespace
