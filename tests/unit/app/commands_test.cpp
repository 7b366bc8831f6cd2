/*
 * Sends page commands straight to handle_command, without running the event loop, and compares the
 * replies as exact JSON text. The fixture builds the application without its start-up, so no
 * back-end is recorded until a test puts a process into the shared state. The status and stop
 * commands then act on that record, and the log shows what they did. The memory figure's
 * conversion is tested on its own, without an application.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/commands.hpp"
#include "app_fixture.hpp"

namespace app_lib {
namespace {

using nlohmann::json;
using testing_support::AssembledApp;
using testing_support::ended_within_5s;
using testing_support::sleeper;

class Commands : public ::testing::Test {
protected:
    // The command's reply as the page would get it: its JSON text, or "error: <value>".
    std::string call(const std::string& name, const json& args = json::object()) {
        const deskview::Invocation invocation(*a.app, name, args);
        auto reply = handle_command(invocation);
        // An empty reply means that no command has this name, which is different from a command
        // that ran and failed.
        if (!reply) return "unhandled";
        if (!reply->ok()) return "error: " + reply->error().value.dump();
        return reply->value().dump();
    }
    // Built anew for each test, so a recorded process or a log line does not carry over to the
    // next.
    AssembledApp a{{}, testing_support::without_start_up};
};

TEST_F(Commands, AnswerWithTheirExactJson) {
    EXPECT_EQ(call("app_version"), R"("2.0.1")");
    EXPECT_EQ(call("get_sidecar_status"), R"({"running":false,"port":8188,"version":"2.0.0"})");
    const auto info = call("get_platform_info");
    EXPECT_TRUE(info.starts_with(R"({"arch":")" INVENTORY_TARGET_ARCH R"(","os":")" INVENTORY_TARGET_OS
                                 R"(","total_memory_mb":)"))
        << info;
    // The amount differs between machines, so the text is checked only up to this figure and the
    // figure only for being above zero.
    EXPECT_GT(json::parse(info)["total_memory_mb"].get<std::uint64_t>(), 0u);
}

TEST_F(Commands, MatchExactNamesOnly) {
    // Each name is a near miss: other case, a trailing space, an extra character, nothing at all,
    // or a name with a prefix.
    for (const char* name : {"App_Version", "APP_VERSION", "app_version ", "get_sidecar_status2", "", "log:log"})
        EXPECT_EQ(call(name), "unhandled") << name;
}

TEST_F(Commands, StatusFollowsTheBackendAndStopKillsItOnce) {
    platform::Child child = sleeper();
    const auto pid = child.pid();
    // The lock lasts only for this statement, so it is free again before the commands run.
    a.state().lock()->child = std::move(child);

    EXPECT_EQ(call("get_sidecar_status"), R"({"running":true,"port":8188,"version":"2.0.0"})");
    EXPECT_EQ(call("stop_sidecar"), R"("Sidecar 已停止")");
    EXPECT_TRUE(ended_within_5s(pid));
    EXPECT_EQ(call("stop_sidecar"), R"("Sidecar 未运行")");
    EXPECT_EQ(call("get_sidecar_status"), R"({"running":false,"port":8188,"version":"2.0.0"})");
    const auto log = a.log_text();
    // The first and the last occurrence are the same one, so the line is there at most once; the
    // next check shows that it is there at all.
    EXPECT_EQ(log.find("Sidecar 已停止"), log.rfind("Sidecar 已停止")) << "logged once: " << log;
    EXPECT_NE(log.find("[INFO][app_lib] Sidecar 已停止\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Sidecar 未运行"), std::string::npos) << "nothing to do is not logged";
}

TEST_F(Commands, AnExitedBackendStaysRecordedButIsNotRunning) {
    platform::LaunchOptions options;
    options.program = "/bin/true";
    options.working_dir = "/";
    auto child = platform::spawn(options);
    ASSERT_TRUE(child);
    // Without this wait the process might still be running when the status is asked for.
    ASSERT_TRUE(ended_within_5s(child.value().pid()));
    a.state().lock()->child = std::move(child).value();

    EXPECT_EQ(call("get_sidecar_status"), R"({"running":false,"port":8188,"version":"2.0.0"})");
    // Asking for the status does not clear the record, so the stop below still finds a process.
    EXPECT_TRUE(a.state().lock()->child.has_value());
    EXPECT_EQ(call("stop_sidecar"), R"("Sidecar 已停止")") << "the kill still runs for the old process";
}

TEST_F(Commands, OpenUrlNeedsAStringUrl) {
    EXPECT_THROW(call("open_url"), deskview::ArgumentError);
    EXPECT_THROW(call("open_url", {{"url", 5}}), deskview::ArgumentError);
}

TEST_F(Commands, OpenUrlReportsARefusalWithTheSystemsReason) {
    const auto reply = call("open_url", {{"url", "no-such-scheme-e2e:x"}});
    EXPECT_TRUE(reply.starts_with(R"(error: "打开URL失败: )")) << reply;
    EXPECT_GT(reply.size(), std::string(R"(error: "打开URL失败: ")").size()) << "the reason is not empty";
}

TEST(MemoryFigure, IsWholeMebibytesRoundedDown) {
    // 8'589'410'304 bytes are 8191.5 MiB and give 8191; 1'048'575 is one byte short of a MiB and
    // gives 0; an unknown size gives 0 as well. The largest 64-bit value loses its low 20 bits and
    // keeps 44, the same as 48 set bits shifted right by 4.
    struct {
        std::optional<std::uint64_t> bytes;
        std::uint64_t mebibytes;
    } cases[] = {
        {8'589'410'304ull, 8191}, {17'179'869'184ull, 16384}, {1'048'575ull, 0}, {std::nullopt, 0},
        {0xFFFF'FFFF'FFFF'FFFFull, 0xFFFF'FFFF'FFFFull >> 4},
    };
    for (const auto& c : cases) EXPECT_EQ(memory_mebibytes(c.bytes), c.mebibytes);
}

}  // namespace
}  // namespace app_lib
