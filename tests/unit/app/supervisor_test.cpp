// The back-end's supervision as a state machine on the event loop, with the real demo back-end
// (DEMO_BACKEND, built with the tests) on a free port, on the headless runtime.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/backend.hpp"
#include "app/commands.hpp"
#include "app_fixture.hpp"

namespace app_lib {
namespace {

using namespace std::chrono_literals;
using testing_support::AssembledApp;
using testing_support::count;
using testing_support::ended_within_5s;

// The demo back-end in a sidecar folder of the test's own, on a free port, with short waits.
struct SupervisedApp {
    // The members are initialised in this order, and the application comes last because its build
    // already needs the folder, the port and the environment.
    test::TempDir sidecar;
    std::uint16_t port = testing_support::free_port();
    // Set before the build, because the back-end launched there inherits the environment.
    test::ScopedEnv mode;
    // In place before the application is built: its start-up launches the back-end then.
    bool placed;
    AssembledApp a;

    explicit SupervisedApp(const char* demo_mode = nullptr, bool with_backend = true, int restart_limit = 3,
                           const std::function<void(deskview::HeadlessRuntime&)>& prepare = {})
        : mode("DEMO_BACKEND_MODE", demo_mode),
          placed(with_backend && place_backend()),
          a(settings(restart_limit), {}, prepare) {}
    // Called while the object is still being constructed, so it may use only the members declared
    // before the application: here the port and the folder.
    SupervisionSettings settings(int restart_limit) const {
        SupervisionSettings s;
        s.port = port;
        // The 5 s budget appears in the log as "超时 5s", which several tests search for.
        s.readiness = {5s, 100ms};
        s.restart_limit = restart_limit;
        s.sidecar_dir = sidecar.path();
        return s;
    }
    // The constant result lets the constructor use the call as the right side of &&, so that the
    // link is made only when a back-end is wanted.
    bool place_backend() const {
        // The launch looks for the back-end by this file name, so the link carries it whatever the
        // demo program is called.
        std::filesystem::create_symlink(DEMO_BACKEND, sidecar.path() / INVENTORY_BACKEND_EXECUTABLE);
        return true;
    }
    std::string page() const { return "http://localhost:" + std::to_string(port); }
    std::string log() const { return a.log_text(); }
    bool logged(const std::string& line) const { return log().find(line) != std::string::npos; }
    std::uint32_t backend_pid() const {
        auto state = a.state().lock();
        // 0 stands for no recorded back-end.
        return state->child ? state->child->pid() : 0;
    }
    // Ends the process without telling the supervisor, as a crash would. It needs a recorded
    // back-end: with pid 0 the signal would go to the test's own process group.
    void kill_backend_now() const { ::kill(static_cast<pid_t>(backend_pid()), SIGKILL); }
    std::vector<std::string> journal() const { return a.window().journal(); }
    bool journal_has(const std::string& entry) const {
        const auto& j = a.window().journal();
        return std::find(j.begin(), j.end(), entry) != j.end();
    }
    // An unknown command and a failed one both read as "error"; the tests here expect neither.
    std::string call(const std::string& command) const {
        auto reply = handle_command(deskview::Invocation(*a.app, command, nlohmann::json::object()));
        return reply && reply->ok() ? reply->value().dump() : "error";
    }
    void close() const { a.runtime->request_close(a.window()); }
};

TEST(Supervisor, AReadyBackEndGetsTheWindowNavigatedShownAndFocused) {
    SupervisedApp s;
    std::uint32_t pid = 0;
    // The function runs on the loop when the start-up is over, with the window there to be
    // examined; the close at its end is what lets run() return.
    s.a.supervisor().after_start_up([&] {
        pid = s.backend_pid();
        // The whole journal is compared, so an additional step or another order fails too: the
        // page is loaded before the window is shown.
        EXPECT_EQ(s.journal(), (std::vector<std::string>{"eval:window.location.href = '" + s.page() + "'", "show",
                                                         "focus"}));
        EXPECT_EQ(s.call("get_sidecar_status"), R"({"running":true,"port":)" + std::to_string(s.port) +
                                                     R"(,"version":"2.0.0"})");
        s.close();
    });
    EXPECT_EQ(s.a.run(), 0);
    // The pid was noted inside the callback, because the record is empty once the close has
    // cleaned up.
    EXPECT_TRUE(ended_within_5s(pid));
    const std::string log = s.log();
    const std::vector<std::string> order = {
        "初始化...", "Sidecar 目录: ", "✅ JobObject创建成功", "✅ Sidecar 进程已创建", "✅ 后端进程已加入JobObject",
        "等待 Sidecar 就绪 (超时 5s)...", "✅ Sidecar 已就绪 (端口", "✅ Sidecar 已就绪，应用完全可用",
        "✅ 窗口已导航到 " + s.page() + " 并显示", "✅ 窗口创建完成", "窗口关闭，清理 Sidecar 进程...",
        "Sidecar 进程已终止 (PID: " + std::to_string(pid) + ")", "JobObject 已关闭"};
    // Each search starts where the previous line was found, so a line that occurs only earlier in
    // the log counts as missing.
    std::size_t at = 0;
    for (const auto& line : order) {
        const auto found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << log;
        at = found;
    }
}

// The pid in the log's line "✅ Sidecar 进程已创建 (PID: n)", or 0.
std::uint32_t launched_pid(const std::string& log) {
    // Ends right before the digits. In "(PID: 4242)" the number starts at at + line.size(), and
    // stoul stops at the bracket, giving 4242.
    const std::string line = "✅ Sidecar 进程已创建 (PID: ";
    // The first match is used, so after a restart this is still the pid of the first launch.
    const auto at = log.find(line);
    return at == std::string::npos ? 0 : static_cast<std::uint32_t>(std::stoul(log.substr(at + line.size())));
}

TEST(Supervisor, TheBackEndStartsWhileTheApplicationIsBuiltBeforeAnyWindowExists) {
    SupervisedApp s;
    ASSERT_TRUE(s.a.app);
    // Built, and the loop not run yet: no window, the back-end already started and waited for.
    EXPECT_EQ(s.a.runtime->window("main"), nullptr);
    // The build itself has recorded a process, although the loop has not turned once.
    EXPECT_NE(s.backend_pid(), 0u);
    // The logged pid and the recorded one agree, so the log speaks of the process that is really
    // supervised.
    EXPECT_EQ(launched_pid(s.log()), s.backend_pid());
    EXPECT_TRUE(s.logged("等待 Sidecar 就绪 (超时 5s)..."));
    EXPECT_FALSE(s.logged("✅ 窗口创建完成"));
    EXPECT_LT(s.log().find("初始化..."), s.log().find("Sidecar 目录: ")) << "the banner still comes first";
}

TEST(Supervisor, AStartUpThatEndsBeforeTheWindowIsReadyIsShownOnceItIs) {
    struct {
        const char* what;
        bool with_backend;
        const char* ended;  // the start-up's last line before the window is there
        std::vector<std::string> journal;
        std::optional<std::string> notice;
    } cases[] = {
        {"ready", true, "✅ Sidecar 已就绪，应用完全可用", {"eval:window.location.href = '{page}'", "show", "focus"},
         std::nullopt},
        {"no back-end", false, "应用将继续启动，但后端功能不可用", {"show", "notice:没有找到后台服务"},
         "没有找到后台服务"},
    };
    for (const auto& c : cases) {
        // Holding the windows back makes the usual order impossible: the start-up has to finish
        // first.
        SupervisedApp s(nullptr, c.with_backend, 3, [](deskview::HeadlessRuntime& runtime) { runtime.hold_windows(); });
        bool window_seen_late = false;
        // The window comes only once the start-up has ended without it.
        s.a.when([&] { return s.logged(c.ended); },
                 [&] {
                     // Looked at before the release, when the start-up's own last line is in the
                     // log and the window's line must not be.
                     window_seen_late = !s.logged("✅ 窗口创建完成");
                     s.a.runtime->release_windows();
                 });
        s.a.supervisor().after_start_up([&] {
            std::vector<std::string> expected;
            // Copied on purpose, because the placeholder is replaced in the copy. The port is
            // known only now, so the table holds "{page}", whose six characters give way to the
            // real address.
            for (std::string entry : c.journal) {
                if (const auto at = entry.find("{page}"); at != std::string::npos) entry.replace(at, 6, s.page());
                expected.push_back(entry);
            }
            EXPECT_EQ(s.journal(), expected) << c.what;
            EXPECT_TRUE(s.a.window().visible()) << c.what;
            // An absent notice becomes an empty optional, so "no notice" and "this title" are
            // compared in one step.
            EXPECT_EQ(s.a.window().notice() ? std::optional(s.a.window().notice()->title) : std::nullopt, c.notice)
                << c.what;
            s.close();
        });
        EXPECT_EQ(s.a.run(), 0) << c.what;
        EXPECT_TRUE(window_seen_late) << c.what << ": the start-up's closing line waited for the window";
        const std::string log = s.log();
        // The line must come once even though the window and the start-up finished in the unusual
        // order.
        EXPECT_EQ(count(log, "✅ 窗口创建完成"), 1u) << c.what << "\n" << log;
        EXPECT_LT(log.find(c.ended), log.find("✅ 窗口创建完成")) << c.what;
        if (c.with_backend) {
            EXPECT_LT(log.find("✅ 窗口已导航到 " + s.page() + " 并显示"), log.find("✅ 窗口创建完成")) << c.what;
        }
    }
}

TEST(Supervisor, AFailedBuildLeavesNoBackEndBehind) {
    struct {
        const char* what;
        std::function<void(deskview::HeadlessRuntime&)> prepare;
        bool launched;
    } cases[] = {
        // Looked for before anything is started: nothing is.
        {"no engine", [](deskview::HeadlessRuntime& r) { r.fail_engine_with("引擎不存在"); }, false},
        // The toolkit fails after the launch: the back-end goes with the application.
        {"no display", [](deskview::HeadlessRuntime& r) { r.fail_init_with("cannot open display"); }, true},
    };
    for (const auto& c : cases) {
        // The preparation runs on the runtime before the assembly, so the failure is already
        // waiting when the build reaches it.
        SupervisedApp s(nullptr, true, 3, c.prepare);
        // With the build failed there is no application to ask, so everything below is read from
        // the log file, which outlasts it.
        ASSERT_FALSE(s.a.app) << c.what;
        ASSERT_TRUE(s.a.build_error) << c.what;
        const std::string log = s.log();
        const std::uint32_t pid = launched_pid(log);
        if (!c.launched) {
            // Not a single line about the back-end or its job: the failure came before the launch
            // was even begun.
            EXPECT_EQ(log.find("Sidecar"), std::string::npos) << c.what << "\n" << log;
            EXPECT_EQ(log.find("JobObject"), std::string::npos) << c.what << "\n" << log;
            continue;
        }
        ASSERT_NE(pid, 0u) << c.what << "\n" << log;
        // The pid comes from the log, since the record that held the process went with the
        // application.
        EXPECT_TRUE(ended_within_5s(pid)) << c.what;
        EXPECT_NE(log.find("Sidecar 进程已终止 (PID: " + std::to_string(pid) + ")"), std::string::npos)
            << c.what << "\n" << log;
    }
}

TEST(Supervisor, StartUpFailuresShowTheirExplanationWithRetryAndQuit) {
    // The lines are listed so that the last one is the closing line of the failed start-up; the
    // order check below relies on that.
    struct {
        const char* what;
        const char* mode;
        bool with_backend;
        const char* title;
        std::vector<std::string> lines;
        bool stopped_at_close;  // a back-end is still recorded when the window closes
    } cases[] = {
        {"no back-end", nullptr, false, "没有找到后台服务",
         {"❌ Sidecar 启动失败: 未找到打包的 inventory-backend", "应用将继续启动，但后端功能不可用"}, false},
        {"never ready", "no-content", true, "后台服务没有响应",
         {"❌ Sidecar 启动超时 (5s)", "❌ Sidecar 健康检查超时！"}, true},
        {"exits during the wait", "exit:3", true, "后台服务启动后意外退出",
         {"❌ Sidecar 在就绪前退出 (退出码 3)", "❌ Sidecar 健康检查超时！"}, false},
    };
    for (const auto& c : cases) {
        // The mode reaches the demo back-end through the environment; a null mode goes with the
        // case in which no back-end is placed.
        SupervisedApp s(c.mode, c.with_backend);
        s.a.supervisor().after_start_up([&] {
            auto& window = s.a.window();
            EXPECT_TRUE(window.visible()) << c.what;
            // The page was not loaded: the window shows the notice instead of an address where
            // nobody answers.
            EXPECT_EQ(window.url(), "about:blank") << c.what;
            ASSERT_TRUE(window.notice()) << c.what;
            EXPECT_EQ(window.notice()->title, c.title) << c.what;
            EXPECT_EQ(window.notice()->detail, s.a.log_file().string()) << c.what << ": the log is named";
            ASSERT_EQ(window.notice()->actions.size(), 2u);
            EXPECT_EQ(window.notice()->actions[0].label, "重试");
            EXPECT_EQ(window.notice()->actions[1].label, "退出");
            EXPECT_FALSE(window.focused()) << c.what;
            // Quitting from the notice is what ends the run, so an exit code of 0 shows that the
            // button works.
            EXPECT_TRUE(window.choose("quit"));
        });
        EXPECT_EQ(s.a.run(), 0) << c.what;
        const std::string log = s.log();
        for (const auto& line : c.lines) EXPECT_NE(log.find(line), std::string::npos) << c.what << ": " << line << "\n" << log;
        // The window counts as finished only after the failure has been handled.
        EXPECT_LT(log.find(c.lines.back()), log.find("✅ 窗口创建完成")) << c.what;
        EXPECT_LT(log.find("✅ 窗口创建完成"), log.find("窗口关闭，清理 Sidecar 进程...")) << c.what;
        // Only the back-end that never became ready is still running at the close. The missing one
        // was never started, and the one that exited by itself is no longer recorded.
        EXPECT_EQ(log.find("Sidecar 进程已终止") != std::string::npos, c.stopped_at_close)
            << c.what << ": only a back-end still running is reported stopped at the close\n"
            << log;
    }
}

TEST(Supervisor, RetryAfterAMissingBackEndStartsItAndShowsItsPage) {
    // The folder exists but is empty, so the first start finds no program.
    SupervisedApp s(nullptr, false);
    s.a.supervisor().after_start_up([&] {
        // Putting the program in place before the button is pressed lets the same settings succeed
        // the second time.
        s.place_backend();
        EXPECT_TRUE(s.a.window().choose("retry"));
        // The notice changes at once, within the press, and does not wait for the new process.
        EXPECT_EQ(s.a.window().notice()->title, "正在启动后台服务");
    });
    // The restart ends after this callback has returned, so the log is polled for the line that
    // closes it.
    s.a.when([&] { return s.logged("✅ Sidecar 已重新启动，窗口已返回"); }, [&] {
        // The return is recorded as "navigate:", unlike the first display, which is recorded as
        // "eval:".
        EXPECT_TRUE(s.journal_has("navigate:" + s.page()));
        EXPECT_FALSE(s.a.window().notice());
        s.close();
    });
    EXPECT_EQ(s.a.run(), 0);
    // One job belongs to the first start, which made it before it found the program missing, and
    // the other to the retry.
    EXPECT_EQ(count(s.log(), "✅ JobObject创建成功"), 2u) << "the retried start has a job as well";
}

TEST(Supervisor, PageFailuresLeaveItsNoticeStandingAndOnlyTheNoticeShownNowAnswers) {
    SupervisedApp s(nullptr, false);
    // Reports a failure as the page engine would, with the same reason text each time so that the
    // log lines can be matched exactly.
    const auto fail = [&](deskview::PageFailure::Kind kind, const std::string& url) {
        s.a.window().fail_page({kind, url, "Could not connect: Connection refused"});
    };
    s.a.supervisor().after_start_up([&] {
        auto& window = s.a.window();
        // Identifies the button of this one showing of the notice, so a later showing can be told
        // from it.
        const std::string first_retry = window.notice_button("retry");
        // A load of the page it replaced that ends only now: logged, the notice stays.
        fail(deskview::PageFailure::Kind::load_failed, s.page() + "/orders");
        ASSERT_TRUE(window.notice());
        EXPECT_EQ(window.notice()->title, "没有找到后台服务");
        // The same identifier means that the notice was left alone, not replaced by an equal one.
        EXPECT_EQ(window.notice_button("retry"), first_retry) << "not even shown again";
        // Its page process ended: the same notice is shown again, and the buttons of the one it
        // replaced reach nothing.
        fail(deskview::PageFailure::Kind::page_process_ended, "about:blank");
        ASSERT_TRUE(window.notice());
        EXPECT_EQ(window.notice()->title, "没有找到后台服务");
        // This identifier belongs to the showing that was replaced, so the press has no effect and
        // returns false.
        EXPECT_FALSE(window.press(first_retry));
        s.place_backend();
        // The notice shown now has working buttons, although its text is the same as before.
        EXPECT_TRUE(window.choose("retry")) << "its 重试 starts the back-end";
        EXPECT_EQ(window.notice()->title, "正在启动后台服务");
    });
    // From here the window shows the back-end's page again, so the same kind of failure takes the
    // other path.
    s.a.when([&] { return s.logged("✅ Sidecar 已重新启动，窗口已返回"); }, [&] {
        // Serving again: a failed load is the framework's to explain.
        fail(deskview::PageFailure::Kind::load_failed, s.page() + "/stock");
        ASSERT_TRUE(s.a.window().notice());
        EXPECT_EQ(s.a.window().notice()->title, "页面无法打开");
        s.close();
    });
    EXPECT_EQ(s.a.run(), 0);
    const std::string log = s.log();
    EXPECT_EQ(count(log, "页面加载失败: " + s.page() + "/orders (Could not connect: Connection refused)，窗口继续显示后台服务的说明"),
              1u) << log;
    // Exactly one line: only the end of the page's process, not the failed load, brings the notice
    // up again.
    EXPECT_EQ(count(log, "显示后台服务说明的页面进程意外结束 (Could not connect: Connection refused)，重新显示说明"), 1u)
        << log;
    // The leading mark makes this the framework's own line; the supervisor's line counted above
    // has the same text without it.
    EXPECT_EQ(count(log, "❌ 页面加载失败: " + s.page() + "/orders"), 0u) << "the framework never heard of it\n" << log;
    EXPECT_EQ(count(log, "❌ 页面加载失败: " + s.page() + "/stock"), 1u) << log;
    const auto journal = s.journal();
    // Once from the failed start and once from the ended page process; a third would mean that the
    // late load failure had shown it again.
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "notice:没有找到后台服务"), 2);
}

TEST(Supervisor, ABackEndThatEndsInUseIsRestartedAndTheWindowGoesBackWhereItWas) {
    SupervisedApp s;
    std::uint32_t first = 0;
    // An address with a path and a query, so that returning merely to the start page would not
    // pass.
    const std::string where = [&] { return "http://localhost:" + std::to_string(s.port) + "/orders?page=2"; }();
    s.a.supervisor().after_start_up([&] {
        // Kept so that the new process can be told from the old one after the restart.
        first = s.backend_pid();
        // Tells the window that the user has moved on to this page, which the supervisor has to
        // remember over the restart.
        s.a.window().navigated(where);
        s.kill_backend_now();
    });
    // Waiting for the address in the line proves that the window went back to that very page.
    s.a.when([&] { return s.logged("✅ Sidecar 已重新启动，窗口已返回 " + where); }, [&] {
        EXPECT_TRUE(s.journal_has("notice:后台服务已停止，正在重新启动"));
        // The last thing done is to focus the window, after the page is back.
        EXPECT_EQ(s.journal().back(), "focus");
        EXPECT_EQ(s.a.window().url(), where);
        EXPECT_NE(s.backend_pid(), first);
        EXPECT_NE(s.call("get_sidecar_status").find(R"("running":true)"), std::string::npos);
        s.close();
    });
    EXPECT_EQ(s.a.run(), 0);
    EXPECT_TRUE(ended_within_5s(first));
    const std::string log = s.log();
    // The kill shows up as the way the process ended, signal 9, and not as an exit code.
    EXPECT_NE(log.find("❌ Sidecar 意外退出 (信号 9 (SIGKILL))"), std::string::npos) << log;
    EXPECT_NE(log.find("正在重新启动 Sidecar (5 分钟内第 1 次)..."), std::string::npos) << log;
    // One wait for the first start and one for the restart.
    EXPECT_EQ(count(log, "等待 Sidecar 就绪"), 2u) << log;
    // The process that was killed from outside had already ended, so it is not reported as
    // terminated by the application.
    EXPECT_EQ(count(log, "Sidecar 进程已终止 (PID"), 1u) << "only the running one is stopped at the close\n" << log;
}

TEST(Supervisor, TheFourthEndWithinTheWindowStopsTheRestartsAndRetryStartsAgain) {
    SupervisedApp s;
    int kills = 0;
    bool retried = false;
    // Calls itself for each further round, and its callbacks hold it by reference, so it has to
    // outlast the run below.
    std::function<void()> kill_when_ready = [&] {
        // Every successful start logs this line once, so kills + 1 of them mean that the latest
        // one is up. Before the first kill 1 is awaited, after three kills 4, and after the fourth
        // kill and the retry 5.
        s.a.when([&] { return count(s.log(), "✅ Sidecar 已就绪 (端口") == static_cast<std::size_t>(kills + 1); }, [&] {
            // Reached only through the retry, since no automatic restart follows the fourth kill.
            if (kills == 4) {
                // The retry was answered: back in service.
                EXPECT_TRUE(retried);
                s.close();
                return;
            }
            ++kills;
            s.kill_backend_now();
            // Three kills are answered by restarts, so the next round waits for another ready
            // line. The fourth is not, and the test waits for the notice instead.
            if (kills < 4) return kill_when_ready();
            // The notice may not be there yet, so its presence is tested before its title is read.
            s.a.when([&] { return s.a.window().notice() && s.a.window().notice()->title == "后台服务反复停止"; }, [&] {
                EXPECT_NE(s.log().find("不再自动重新启动"), std::string::npos);
                EXPECT_EQ(s.backend_pid(), 0u) << "nothing runs, nothing is recorded";
                retried = s.a.window().choose("retry");
                // The count is still 4, so this round awaits the fifth ready line, the one of the
                // retried start.
                kill_when_ready();
            });
        });
    };
    kill_when_ready();
    // Longer than the usual 60 s, because the run goes through five starts.
    EXPECT_EQ(s.a.run(90s), 0);
    const std::string log = s.log();
    // The three automatic restarts; the retry chosen by the user is not logged as one of them.
    EXPECT_EQ(count(log, "正在重新启动 Sidecar"), 3u) << log;
    EXPECT_NE(log.find("❌ Sidecar 在 5 分钟内意外退出 4 次，不再自动重新启动"), std::string::npos) << log;
    EXPECT_NE(log.find("用户选择重试"), std::string::npos) << log;
}

TEST(Supervisor, ADeliberateStopIsNeverRestarted) {
    SupervisedApp s;
    deskview::ScheduledPtr later;
    s.a.supervisor().after_start_up([&] {
        // Read before the command, which takes the process out of the record.
        const auto pid = s.backend_pid();
        EXPECT_EQ(s.call("stop_sidecar"), R"("Sidecar 已停止")");
        EXPECT_TRUE(ended_within_5s(pid));
        // The window stays open for another second so that a restart, if one were made, would
        // reach the log before the close.
        later = s.a.app->start_timer(1s, [&] { s.close(); });
    });
    EXPECT_EQ(s.a.run(), 0);
    const std::string log = s.log();
    // The search text is the part that the restart lines have in common, so any of them would be
    // found.
    EXPECT_EQ(log.find("重新启动"), std::string::npos) << log;
    EXPECT_EQ(log.find("意外退出"), std::string::npos) << log;
    EXPECT_FALSE(s.journal_has("notice:后台服务已停止，正在重新启动"));
}

// A stop asked for while a wait runs ends the wait: never a timeout afterwards, and the window
// says the service was stopped, with 重试 and 退出.
TEST(Supervisor, AStopDuringAWaitEndsTheWaitAndSaysSo) {
    // The same stop is tried in both kinds of wait, because the first start and a restart reach
    // the wait in different ways.
    for (const bool during_restart : {false, true}) {
        SCOPED_TRACE(during_restart ? "the restart's wait" : "the start-up's wait");
        // For the start-up's wait the back-end is unhealthy from the beginning. For the restart's
        // it has to be healthy once, so that there is something to restart.
        SupervisedApp s(during_restart ? nullptr : "unhealthy:60");
        std::optional<test::ScopedEnv> slow;
        std::string stopped;
        deskview::ScheduledPtr later;
        if (during_restart) {
            s.a.supervisor().after_start_up([&] {
                // Changes the environment just before the kill: the running back-end does not
                // notice, and the one launched next inherits it and stays unready.
                slow.emplace("DEMO_BACKEND_MODE", "unhealthy:60");
                s.kill_backend_now();
            });
        }
        // The restart's wait is the second in the log, because the first start has waited already.
        const std::size_t waits = during_restart ? 2 : 1;
        s.a.when([&] { return count(s.log(), "等待 Sidecar 就绪") == waits; },
                 [&] {
                     // Called while the wait is still open; the reply is checked after the run.
                     stopped = s.call("stop_sidecar");
                     // Longer than the 5 s budget of the wait that was stopped.
                     later = s.a.app->start_timer(6s, [&] { s.close(); });
                 });
        EXPECT_EQ(s.a.run(), 0);
        EXPECT_EQ(stopped, R"("Sidecar 已停止")");
        const std::string log = s.log();
        // One line only: the stop ends the wait and is not reported a second time.
        EXPECT_EQ(count(log, "Sidecar 在就绪前被停止"), 1u) << log;
        EXPECT_EQ(log.find("启动超时"), std::string::npos) << log;
        EXPECT_EQ(log.find("健康检查超时"), std::string::npos) << log;
        // The single restart is the one made before the stop; the stop itself does not lead to
        // another.
        EXPECT_EQ(count(log, "正在重新启动 Sidecar"), during_restart ? 1u : 0u) << log;
        EXPECT_EQ(count(log, "✅ 窗口创建完成"), 1u) << log;
        EXPECT_TRUE(s.journal_has("notice:后台服务已停止")) << testing::PrintToString(s.journal());
        // In the start-up case the window had not been shown before, so the stop also has to bring
        // it up.
        EXPECT_TRUE(s.journal_has("show"));
    }
}

TEST(Supervisor, ACloseWhileARestartWaitsEndsTheNewBackEndAndNothingRestarts) {
    SupervisedApp s;
    std::uint32_t second = 0;
    // Set only after the first start, so that start is quick and the restart is slow.
    std::optional<test::ScopedEnv> slow;
    s.a.supervisor().after_start_up([&] {
        // The next start answers only after long: the close comes during its wait.
        slow.emplace("DEMO_BACKEND_MODE", "unhealthy:60");
        s.kill_backend_now();
    });
    // The second wait line marks the moment when the new back-end is launched but not ready.
    s.a.when([&] { return s.logged("正在重新启动 Sidecar") && s.logged("等待 Sidecar 就绪 (超时 5s)...\n") &&
                          count(s.log(), "等待 Sidecar 就绪") == 2; },
             [&] {
                 // Read before the close, when the record already holds the restarted process.
                 second = s.backend_pid();
                 s.close();
             });
    EXPECT_EQ(s.a.run(), 0);
    ASSERT_NE(second, 0u);
    EXPECT_TRUE(ended_within_5s(second));
    const std::string log = s.log();
    const auto closing = log.find("窗口关闭，清理 Sidecar 进程...");
    // Required for the searches below, which start at this position; a missing line would make
    // them look at nothing.
    ASSERT_NE(closing, std::string::npos) << log;
    // Searching from the close onwards leaves out everything that was logged for the first
    // process.
    EXPECT_NE(log.find("Sidecar 进程已终止 (PID: " + std::to_string(second) + ")", closing), std::string::npos) << log;
    EXPECT_EQ(log.find("超时", closing), std::string::npos) << "the wait ended with the close\n" << log;
    EXPECT_EQ(count(log, "✅ 窗口创建完成"), 1u) << log;
}

TEST(Supervisor, TheEndOfTheSessionEndsTheBackEndAsACloseDoes) {
    for (const bool during_wait : {false, true}) {
        SupervisedApp s(during_wait ? "unhealthy:60" : nullptr);
        std::uint32_t pid = 0;
        // Shared by both cases; the pid is read first because the end of the session empties the
        // record.
        const auto end = [&] {
            pid = s.backend_pid();
            s.a.runtime->end_session();
        };
        // During the wait the start-up has not ended, so its callback would come too late; a
        // recorded pid shows that the launch is done.
        if (during_wait)
            s.a.when([&] { return s.backend_pid() != 0; }, end);
        else
            s.a.supervisor().after_start_up(end);
        EXPECT_EQ(s.a.run(), 0);
        ASSERT_NE(pid, 0u);
        EXPECT_TRUE(ended_within_5s(pid));
        const std::string log = s.log();
        const auto closing = log.find("窗口关闭，清理 Sidecar 进程...");
        ASSERT_NE(closing, std::string::npos) << log;
        // The clean-up went all the way: the job is closed as its last step.
        EXPECT_NE(log.find("JobObject 已关闭", closing), std::string::npos) << log;
        EXPECT_EQ(count(log, "✅ 窗口创建完成"), 1u) << log;
    }
}

// Another program's server on [::1] at the back-end's port, which "localhost" may reach first.
struct ForeignIpv6Listener {
    int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    explicit ForeignIpv6Listener(std::uint16_t port) {
        // Keeps the socket off IPv4, so that it can take the port while our back-end holds the
        // same number on 127.0.0.1.
        const int only = 1;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        // The port is given in network byte order, and it is the back-end's own, not a free one.
        address.sin6_port = htons(port);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd, 4), 0);
    }
    ~ForeignIpv6Listener() { ::close(fd); }
};

TEST(Supervisor, TheWindowLoadsOnlyOurBackEndsPagesAndChecksWhoServesThemEveryTime) {
    SupervisedApp s;
    std::optional<ForeignIpv6Listener> foreign;
    const std::vector<std::string> elsewhere = {
        "https://example.com/", "mailto:sales@example.com", "http://localhost:" + std::to_string(s.port) + "@example.com/",
        "http://localhost:" + std::to_string(s.port + 1) + "/", "file:///etc/passwd", "javascript:alert(1)"};
    s.a.supervisor().after_start_up([&] {
        auto& window = s.a.window();
        for (const std::string& url : elsewhere) {
            // Asked twice on purpose: both are refused, but the log is to name each address only
            // once.
            EXPECT_FALSE(window.page_navigates(url)) << url;
            EXPECT_FALSE(window.page_navigates(url)) << url;
        }
        EXPECT_TRUE(window.page_navigates("about:blank")) << "the framework's own";
        EXPECT_TRUE(window.page_navigates(s.page() + "/orders")) << "our back-end's page";
        // The back-end may also be addressed by its number; this page becomes the current one,
        // which the refused load below must leave in place.
        const std::string stock = "http://127.0.0.1:" + std::to_string(s.port) + "/stock";
        EXPECT_TRUE(window.page_navigates(stock));
        // Another program takes [::1] while ours serves 127.0.0.1: the next load is refused.
        foreign.emplace(s.port);
        // The same kind of address was allowed a moment ago, so the check of who serves the port
        // is made for each load and not remembered.
        EXPECT_FALSE(window.page_navigates(s.page() + "/orders?reload"));
        // The refused load did not move the window.
        EXPECT_EQ(window.url(), stock);
    });
    // The notice comes after the refusal has been returned, so it is awaited and not checked in
    // the callback above.
    s.a.when([&] { return s.journal_has("notice:端口被其他程序占用"); }, [&] {
        // The process is still ours and healthy; only its address can no longer be relied on.
        EXPECT_NE(s.call("get_sidecar_status").find(R"("running":true)"), std::string::npos)
            << "our own back-end is left running";
        s.close();
    });
    EXPECT_EQ(s.a.run(), 0);
    const std::string log = s.log();
    for (const std::string& url : elsewhere)
        EXPECT_EQ(count(log, "窗口不会离开应用，已阻止打开: " + url + "\n"), 1u) << url << "\n" << log;
    EXPECT_NE(log.find("被其他程序占用 (" ), std::string::npos) << log;
    // The foreign listener was opened by this test, so the program named as holding the port is
    // the test's own process.
    EXPECT_NE(log.find("PID " + std::to_string(::getpid()) + ")，窗口不会打开它的页面"), std::string::npos) << log;
}


}  // namespace
}  // namespace app_lib
