/*
 * Builds applications on the headless runtime and checks what they do from facility start-up to
 * the end of the loop. A test takes a Builder from the harness, registers hooks that write into
 * locals, and builds; most then call run(), which works through posted callbacks until an exit, a
 * failure or the last window's end. Facilities and the early set-up run inside build(), whereas
 * windows are made and the normal set-up runs inside run(). The hooks capture locals by reference,
 * so the Harness and those locals are declared before the app and outlive it. Failures are
 * injected through h.runtime, which is set only once h.builder() has been called.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "app_harness.hpp"
#include "deskview/mutex.hpp"
#include "deskview/notice.hpp"

namespace deskview {
namespace {

using test_app::Harness;
using test_app::test_context;

// Records its init in a journal owned by the test and returns a page script that carries its name,
// so the order of both can be compared. It answers no command: call() returns nullopt whatever it
// is asked.
class RecordingFacility final : public Facility {
public:
    RecordingFacility(std::string name, std::vector<std::string>& journal) : name_(std::move(name)), journal_(journal) {}
    std::string_view name() const noexcept override { return name_; }
    // Always succeeds, so the test of a failing facility uses the log facility with a blocked
    // folder instead.
    platform::Result<void, std::string> init(const Context&) override {
        journal_.push_back("init " + name_);
        return {};
    }
    // The script is only a JavaScript comment: it does nothing in a page, but its position among
    // the window's scripts can be read back.
    std::string page_script() const override { return "/* script " + name_ + " */"; }
    std::optional<CommandReply> call(std::string_view, const Invocation&) override { return std::nullopt; }

private:
    std::string name_;
    // A reference, because the facility is handed over to the builder while the test goes on
    // reading the vector; the vector must outlive the app.
    std::vector<std::string>& journal_;
};

// The journal is read without a call to run(), which shows that init happens during build(). The
// log facility writes nothing to the journal, so three entries are expected from four facilities,
// and the log file stands as the evidence for the fourth.
TEST(AppBuild, InitialisesFacilitiesInRegistrationOrder) {
    Harness h;
    std::vector<std::string> journal;
    auto app = h.builder()
                   .facility(std::make_unique<RecordingFacility>("process", journal))
                   .facility(std::make_unique<RecordingFacility>("store", journal))
                   .facility(std::make_unique<RecordingFacility>("shell", journal))
                   .facility(log_facility(test_app::file_log()))
                   .build(test_context());
    ASSERT_TRUE(app) << app.error().message;
    EXPECT_EQ(journal, (std::vector<std::string>{"init process", "init store", "init shell"}));
    EXPECT_TRUE(std::filesystem::exists(h.log_file())) << "the log facility is active once built";
}

TEST(AppBuild, AFailingFacilityFailsTheBuildBeforeAnyWindowExists) {
    Harness h;
    // This path is the parent folder of log_file(). A plain file of that name keeps the folder
    // from being created, which makes the log facility fail.
    test::write_file(h.home.path() / "state/com.example.testapp/logs", "a file blocks the folder");
    bool setup_ran = false;
    // Named rather than chained, so that it outlives the failed build: the runtime read through
    // h.runtime below still lives in it.
    Builder builder = h.builder();
    builder.facility(log_facility(test_app::file_log())).setup([&](App&) { setup_ran = true; });
    auto app = builder.build(test_context());
    ASSERT_FALSE(app);
    EXPECT_NE(app.error().message.find("log"), std::string::npos) << app.error().message;
    EXPECT_EQ(h.runtime->window("main"), nullptr);
    EXPECT_FALSE(setup_ran);
}

// The cases pin the order inside build(): engine check, facilities, early set-up, toolkit. A
// missing engine therefore stops the build before the hook, while a toolkit failure comes after
// it, so the hook has run although the build fails.
TEST(AppBuild, TheEarlySetupRunsBeforeTheEngineStartsAndOnlyWhenTheEngineIsThere) {
    // What the early set-up started lives in the managed state, which ends it when destroyed.
    struct Started {
        bool* ended;
        explicit Started(bool* ended_) : ended(ended_) {}
        // Any destroyed instance sets the flag, even a temporary. That is why manage() is given
        // the pointer to construct from and not a finished Started; otherwise the flag would be
        // set before the hook checks it.
        ~Started() { *ended = true; }
    };
    struct {
        const char* what;
        std::function<void(HeadlessRuntime&)> prepare;
        // Whether the early set-up is expected to have run, which is separate from whether the
        // build succeeds: in the toolkit case it runs and the build still fails.
        bool ran;
        const char* error;  // null: built
    } cases[] = {
        {"the engine is there", [](HeadlessRuntime&) {}, true, nullptr},
        {"no engine", [](HeadlessRuntime& r) { r.fail_engine_with("no engine here"); }, false, "no engine here"},
        {"the toolkit fails", [](HeadlessRuntime& r) { r.fail_init_with("cannot open display"); }, true,
         "cannot open display"},
    };
    for (const auto& c : cases) {
        Harness h;
        Builder builder = h.builder();
        // Must stand between h.builder(), which creates the runtime, and build(), which meets the
        // injected failure.
        c.prepare(*h.runtime);
        bool ran = false, ended = false;
        builder.facility(log_facility(test_app::file_log()))
            .manage<Started>(&ended)
            .early_setup([&](App& a) {
                ran = true;
                EXPECT_TRUE(std::filesystem::exists(h.log_file())) << c.what << ": the log is active";
                EXPECT_FALSE(h.runtime->initialised()) << c.what << ": before the toolkit and the engine";
                EXPECT_EQ(a.window("main"), nullptr) << c.what;
                EXPECT_FALSE(ended) << c.what;
            });
        auto app = builder.build(test_context());
        EXPECT_EQ(ran, c.ran) << c.what;
        // Asserted because the branches below depend on it: error() may be read only when the
        // build has failed.
        ASSERT_EQ(static_cast<bool>(app), c.error == nullptr) << c.what;
        if (c.error != nullptr) {
            EXPECT_EQ(app.error().message, c.error) << c.what;
            // A failed build gives up the application at once, and with it what the hook started.
            builder = Builder(std::make_unique<HeadlessRuntime>());
            // Replacing the builder also destroyed the runtime that h.runtime points at, so
            // h.runtime must not be used in this branch from here on.
            EXPECT_TRUE(ended) << c.what;
        } else {
            EXPECT_TRUE(h.runtime->initialised()) << c.what;
        }
    }
}

TEST(AppBuild, AnIconThatCannotBeLoadedIsAWarningOnly) {
    Harness h;
    Builder builder = h.builder();
    builder.facility(log_facility(test_app::file_log()));
    h.runtime->fail_icon_with("resource gone");
    auto context = test_context();
    // test_context() names no icon resource, so one is set here to give the injected failure a
    // load to act on.
    context.window_icon_resource = "/com/example/icon.png";
    auto app = builder.build(context);
    ASSERT_TRUE(app) << app.error().message;
    // The newline is part of the expected text, so the check also fails if anything is added after
    // the reason.
    EXPECT_NE(h.log_text().find("[WARN][deskview] failed to load the default window icon from the application "
                                "icon resource: resource gone\n"),
              std::string::npos)
        << h.log_text();
}

TEST(AppRun, WindowsExistHiddenOnTheirStartPageWhenSetupRuns) {
    Harness h;
    // Still read after the window has closed. That works while app is alive, since the runtime
    // behind the pointer lives as long as the app.
    HeadlessWindow* seen = nullptr;
    std::vector<std::string> journal;
    auto app = h.builder()
                   .facility(std::make_unique<RecordingFacility>("store", journal))
                   .facility(std::make_unique<RecordingFacility>("log", journal))
                   .facility(std::make_unique<RecordingFacility>("process", journal))
                   .facility(std::make_unique<RecordingFacility>("shell", journal))
                   .setup([&](App& a) {
                       seen = h.runtime->window("main");
                       // A failed ASSERT inside the hook leaves only the lambda, not the test, so
                       // the same check is repeated after run().
                       ASSERT_NE(seen, nullptr);
                       EXPECT_EQ(a.window("main"), seen);
                       EXPECT_FALSE(seen->visible());
                       EXPECT_EQ(seen->url(), "about:blank");
                       EXPECT_TRUE(seen->journal().empty());
                       // Posted, so that the close comes after the set-up has returned. It closes
                       // the only window, which ends the loop with code 0.
                       h.runtime->post([&] { h.runtime->request_close(*seen); });
                   })
                   .build(test_context());
    ASSERT_TRUE(app) << app.error().message;
    const auto ran = app.value()->run();
    ASSERT_TRUE(ran);
    EXPECT_EQ(ran.value(), 0);
    ASSERT_NE(seen, nullptr);
    const auto& scripts = seen->init_scripts();
    // One script from the framework plus one for each of the four facilities.
    ASSERT_EQ(scripts.size(), 5u);
    // The framework's script comes first. The others are expected in the order of their names, not
    // of registration: store was registered first and its script comes last.
    EXPECT_NE(scripts[0].find("__DESKVIEW__"), std::string::npos);
    EXPECT_EQ(scripts[1], "/* script log */");
    EXPECT_EQ(scripts[2], "/* script process */");
    EXPECT_EQ(scripts[3], "/* script shell */");
    EXPECT_EQ(scripts[4], "/* script store */");
}

// Three callbacks are queued in order: a resize, a close and one that reports a failure if it ever
// runs. The close must end the loop with the third still waiting.
TEST(AppRun, WindowEventsReachTheHookAndTheLoopEndsWithTheLastWindow) {
    Harness h;
    std::vector<WindowEvent::Kind> events;
    auto app = h.builder()
                   .setup([&](App&) {
                       HeadlessWindow& window = *h.runtime->window("main");
                       h.runtime->post([&] { window.emit({WindowEvent::Kind::resized}); });
                       h.runtime->post([&] { h.runtime->request_close(window); });
                       h.runtime->post([&] { ADD_FAILURE() << "the loop went on after the last window closed"; });
                   })
                   .on_window_event([&](App& a, Window& w, const WindowEvent& e) {
                       events.push_back(e.kind);
                       EXPECT_EQ(w.label(), "main");
                       // The lookup by label is checked only at this stage, where the window must
                       // still be registered. That it is gone is checked after run().
                       if (e.kind == WindowEvent::Kind::close_requested) {
                           EXPECT_EQ(a.window("main"), &w);
                       }
                   })
                   .build(test_context());
    ASSERT_TRUE(app) << app.error().message;
    (void)app.value()->run();
    EXPECT_EQ(events, (std::vector<WindowEvent::Kind>{WindowEvent::Kind::resized, WindowEvent::Kind::close_requested,
                                                      WindowEvent::Kind::destroyed}));
    EXPECT_EQ(app.value()->window("main"), nullptr) << "a destroyed window is no longer found";
}

TEST(AppRun, ManagedStateIsFoundByTypeAndDestroyedWithTheApp) {
    struct Tracked {
        std::vector<std::string>* journal;
        int value;
        // With a destructor declared, Tracked has no implicit move, so moving one copies the
        // pointer and each temporary records its own end too. The journal is therefore cleared
        // after the build.
        ~Tracked() { journal->push_back("destroyed " + std::to_string(value)); }
    };
    struct Other {
        int value;
    };
    Harness h;
    std::vector<std::string> journal;
    auto app = h.builder().manage<Mutex<Tracked>>(Tracked{&journal, 7}).manage<Other>(Other{9}).build(test_context());
    ASSERT_TRUE(app) << app.error().message;
    journal.clear();  // the temporary moved into the registry is gone already
    // State is looked up by the exact type given to manage(), here the Mutex and not the Tracked
    // inside it. The lock is a temporary and is released at the end of this statement.
    EXPECT_EQ(app.value()->state<Mutex<Tracked>>().lock()->value, 7);
    EXPECT_EQ(app.value()->state<Other>().value, 9);
    // run() is never called: destroying the app alone has to end the state, and exactly once.
    app.value().reset();
    EXPECT_EQ(journal, std::vector<std::string>{"destroyed 7"});
}

TEST(AppRun, ExitEndsTheLoopWithItsCode) {
    Harness h;
    // The exit is requested from inside the set-up with the window still open, so the code must
    // come from exit() and not from the closing of the last window.
    auto app = h.builder().setup([](App& a) { a.exit(3); }).build(test_context());
    ASSERT_TRUE(app) << app.error().message;
    const auto ran = app.value()->run();
    ASSERT_TRUE(ran);
    EXPECT_EQ(ran.value(), 3);
}

TEST(AppRun, AWindowTheEngineCannotMakeEndsTheRunWithItsReasonAndNoSetUp) {
    Harness h;
    bool set_up = false;
    auto app = h.builder().setup([&](App&) { set_up = true; }).build(test_context());
    ASSERT_TRUE(app) << app.error().message;
    // Set after a successful build, because windows are made only in run(). The failure therefore
    // appears as the error of run(), not of build().
    h.runtime->fail_windows_with("网页引擎无法创建窗口");
    const auto ran = app.value()->run();
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error(), "网页引擎无法创建窗口");
    EXPECT_FALSE(set_up) << "nothing of the application may start without its window";
}

// Unlike a window that cannot be made, this counts as a normal end: run() returns 0. The close is
// posted from within a posted callback, so it joins the queue only once the loop is turning, and
// the window is looked up when the close runs.
TEST(AppRun, AWindowClosedBeforeItIsReadyEndsTheRunWithoutTheSetUp) {
    Harness h;
    bool set_up = false;
    auto app = h.builder().setup([&](App&) { set_up = true; }).build(test_context());
    ASSERT_TRUE(app) << app.error().message;
    // Ahead of the window's ready report in the loop's queue: as a close while the engine works.
    h.runtime->post([&] { h.runtime->post([&] { h.runtime->request_close(*h.runtime->window("main")); }); });
    const auto ran = app.value()->run();
    ASSERT_TRUE(ran);
    EXPECT_EQ(ran.value(), 0);
    EXPECT_FALSE(set_up);
}

TEST(AppRun, TheEndOfTheSessionClosesEveryWindowAsItsCloseButtonWould) {
    // Heard once the windows are there, or already during the build (a SIGTERM right after the
    // early set-up started its work): either way every window is closed as its button would.
    for (const bool early : {false, true}) {
        Harness h;
        Context context = test_context();
        WindowSpec aside = context.windows[0];
        // The copy keeps everything else, including visible = false; the label is what tells the
        // two windows apart in the events.
        aside.label = "aside";
        context.windows.push_back(aside);
        std::vector<std::string> events;
        bool set_up = false;
        Builder builder = h.builder();
        // In this pass the session ends during build(), before there is any window. The request
        // must be remembered until run() has made the windows.
        if (early) builder.early_setup([&](App&) { h.runtime->end_session(); });
        auto app = builder
                       .setup([&](App&) {
                           set_up = true;
                           // Posted, so that the set-up has finished before the windows start to
                           // close.
                           if (!early) h.runtime->post([&] { h.runtime->end_session(); });
                       })
                       .on_window_event([&](App&, Window& w, const WindowEvent& e) {
                           if (e.kind == WindowEvent::Kind::close_requested) events.push_back("close " + w.label());
                           if (e.kind == WindowEvent::Kind::destroyed) events.push_back("gone " + w.label());
                       })
                       .build(context);
        ASSERT_TRUE(app) << app.error().message;
        const auto ran = app.value()->run();
        ASSERT_TRUE(ran);
        EXPECT_EQ(ran.value(), 0) << early;
        // Each window goes through its whole close before the next one begins, in the order of the
        // context.
        EXPECT_EQ(events, (std::vector<std::string>{"close main", "gone main", "close aside", "gone aside"})) << early;
        EXPECT_EQ(set_up, !early) << "closed before they were ready, the windows never ran the set-up";
    }
}

// Six loads are tried and four reach the policy. The local page and about:blank are let through
// without a question, as their absence from the asked list shows.
TEST(AppRun, TheNavigationPolicyDecidesEveryLoadButTheFrameworksOwnPages) {
    Harness h;
    std::vector<std::string> asked;
    std::vector<std::string> journal;
    std::string kept;
    auto app = h.builder()
                   .navigation_policy([&](App&, Window& w, std::string_view url) {
                       // Recorded before the answer is given, so refused addresses appear in the
                       // list as well.
                       asked.push_back(w.label() + " " + std::string(url));
                       return url.starts_with("http://allowed.test/");
                   })
                   .setup([&](App& a) {
                       auto* window = h.runtime->window("main");
                       EXPECT_TRUE(window->page_navigates("http://allowed.test/a"));
                       EXPECT_FALSE(window->page_navigates("http://elsewhere.test/"));
                       EXPECT_TRUE(window->page_navigates(h.runtime->local_page_base() + "index.html"));
                       // The policy would refuse this address by its prefix, so a true result
                       // means it was not consulted.
                       EXPECT_TRUE(window->page_navigates("about:blank"));
                       EXPECT_TRUE(window->navigate("http://allowed.test/b"));
                       // The result of navigate() does not tell whether the load was allowed; a
                       // refusal shows only in the journal and in the unchanged address.
                       EXPECT_TRUE(window->navigate("https://elsewhere.test/"));  // refused, yet no error
                       kept = window->url();
                       journal = window->journal();
                       a.exit(0);
                   })
                   .build(test_context());
    ASSERT_TRUE(app) << app.error().message;
    ASSERT_TRUE(app.value()->run());
    EXPECT_EQ(asked, (std::vector<std::string>{"main http://allowed.test/a", "main http://elsewhere.test/",
                                               "main http://allowed.test/b", "main https://elsewhere.test/"}));
    EXPECT_EQ(kept, "http://allowed.test/b") << "a refused load leaves the document where it was";
    // The page's own refused attempt used http and this one https, so the two cannot be confused
    // in the count.
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "refused:https://elsewhere.test/"), 1);
}

// The two crashes follow each other directly, so they fall within the minute without any control
// of the clock. The first leads to a reload, the second to a notice with the window on
// about:blank.
TEST(PageRecovery, ACrashIsReloadedOnceAndAgainWithinAMinuteGetsTheNotice) {
    Harness h;
    HeadlessWindow* window = nullptr;
    auto app = h.builder()
                   .facility(log_facility(test_app::file_log()))
                   .setup([&](App&) {
                       window = h.runtime->window("main");
                       window->navigated("http://localhost:8188/orders");
                       // The last field is the reason, which the log line checked below repeats in
                       // brackets.
                       const PageFailure crash{PageFailure::Kind::page_process_ended, "http://localhost:8188/orders",
                                               "crashed"};
                       window->fail_page(crash);
                       EXPECT_FALSE(window->notice()) << "the first crash is only reloaded";
                       window->fail_page(crash);
                       // Asserted, since the next line dereferences the notice.
                       ASSERT_TRUE(window->notice());
                       EXPECT_EQ(window->notice()->title, "页面意外停止");
                       EXPECT_EQ(window->url(), "about:blank");
                       // Stands for the user pressing the button. The window is on about:blank by
                       // now, so the notice must have kept the address of the failed page to
                       // return to it, as the navigate entry in the journal shows.
                       EXPECT_TRUE(window->choose("reload"));
                       h.runtime->request_close(*window);
                   })
                   .build(test_context());
    ASSERT_TRUE(app) << app.error().message;
    (void)app.value()->run();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->journal(), (std::vector<std::string>{"reload", "notice:页面意外停止",
                                                           "navigate:http://localhost:8188/orders",
                                                           "event:close_requested", "event:destroyed"}));
    const std::string log = h.log_text();
    EXPECT_NE(log.find("页面进程意外结束 (crashed)，重新加载 http://localhost:8188/orders"), std::string::npos) << log;
    EXPECT_NE(log.find("页面进程在一分钟内再次意外结束"), std::string::npos) << log;
}

TEST(PageRecovery, AFailedLoadShowsTheNoticeWhoseRetryLoadsTheAddressAgain) {
    Harness h;
    HeadlessWindow* window = nullptr;
    auto app = h.builder()
                   .setup([&](App&) {
                       window = h.runtime->window("main");
                       // A failed load gets its notice at the first failure, without the silent
                       // reload that a first crash gets.
                       window->fail_page({PageFailure::Kind::load_failed, "http://localhost:8188/stock", "refused"});
                       ASSERT_TRUE(window->notice());
                       EXPECT_EQ(window->notice()->title, "页面无法打开");
                       EXPECT_EQ(window->notice()->detail, "http://localhost:8188/stock");
                       EXPECT_TRUE(window->choose("retry"));
                       EXPECT_FALSE(window->notice()) << "the address is loaded again in its place";
                       EXPECT_FALSE(window->choose("retry")) << "a notice that is gone hears nothing";
                       h.runtime->request_close(*window);
                   })
                   .build(test_context());
    ASSERT_TRUE(app) << app.error().message;
    (void)app.value()->run();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->url(), "http://localhost:8188/stock");
}

TEST(PageRecovery, TheApplicationsHookHearsEveryFailureFirstAndWhatItTakesTheFrameworkLeavesAlone) {
    Harness h;
    HeadlessWindow* window = nullptr;
    bool take = true;
    std::vector<std::string> heard;
    auto app = h.builder()
                   .on_page_failure([&](App&, Window& failed, const PageFailure& failure) {
                       heard.push_back(failed.label() + " " + failure.url);
                       // True means the application has dealt with the failure and the framework
                       // does nothing more; false leaves it to the framework. The flag is switched
                       // halfway through the set-up to cover both.
                       return take;
                   })
                   .setup([&](App&) {
                       window = h.runtime->window("main");
                       // The application's own notice stands in the window.
                       std::vector<std::string> pressed;
                       Notice own;
                       own.title = "应用的说明";
                       own.actions = {{"retry", "重试"}};
                       // The handler refers to pressed, which lives only as long as this hook. The
                       // framework's notice replaces this one before the hook returns, so no later
                       // press may reach the handler.
                       ASSERT_TRUE(window->show_notice(own, [&](std::string_view action) { pressed.emplace_back(action); }));
                       // Kept now, because the same button has to be pressed again after its
                       // notice has been replaced.
                       const std::string its_retry = window->notice_button("retry");
                       window->fail_page({PageFailure::Kind::load_failed, "http://localhost:8188/late", "refused"});
                       // A first crash would normally be reloaded; the count at the end shows that
                       // taking it prevents that.
                       window->fail_page({PageFailure::Kind::page_process_ended, "about:blank", "crashed"});
                       ASSERT_TRUE(window->notice());
                       EXPECT_EQ(window->notice()->title, "应用的说明") << "taken: nothing replaced it";
                       EXPECT_TRUE(window->press(its_retry));
                       EXPECT_EQ(pressed, std::vector<std::string>{"retry"});
                       // Left to the framework: its notice replaces the application's, whose
                       // button then reaches nothing.
                       take = false;
                       window->fail_page({PageFailure::Kind::load_failed, "http://localhost:8188/stock", "refused"});
                       ASSERT_TRUE(window->notice());
                       EXPECT_EQ(window->notice()->title, "页面无法打开");
                       EXPECT_FALSE(window->press(its_retry));
                       // Still the single entry from the earlier press: the old button did not
                       // reach the handler again.
                       EXPECT_EQ(pressed, std::vector<std::string>{"retry"});
                       h.runtime->request_close(*window);
                   })
                   .build(test_context());
    ASSERT_TRUE(app) << app.error().message;
    (void)app.value()->run();
    ASSERT_NE(window, nullptr);
    // All three failures are heard in order, the one left to the framework included.
    EXPECT_EQ(heard, (std::vector<std::string>{"main http://localhost:8188/late", "main about:blank",
                                               "main http://localhost:8188/stock"}));
    EXPECT_EQ(std::count(window->journal().begin(), window->journal().end(), "reload"), 0)
        << "the crash it took was not reloaded";
}

// Shared by the builders and the tests' own claims, which must use the same name to collide.
constexpr const char* kInstance = "com.example.testapp";

TEST(SingleInstance, ASecondStartAsksTheHolderAndInitialisesNothing) {
    Harness h;
    // Held by the test, which never serves it: as an instance still busy starting.
    auto holder = platform::claim_instance(kInstance);
    // Two layers: the result says whether the claim could be attempted, the optional inside
    // whether it was obtained. An empty optional means that another holder has it.
    ASSERT_TRUE(holder && holder.value());

    std::vector<std::string> journal;
    // One flag for both hooks, since neither may run in a second start.
    bool setup_ran = false;
    Builder builder = h.builder();  // kept: the runtime lives in it
    builder.single_instance(kInstance)
        .facility(std::make_unique<RecordingFacility>("process", journal))
        .facility(log_facility(test_app::file_log()))
        .early_setup([&](App&) { setup_ran = true; })
        .setup([&](App&) { setup_ran = true; });
    auto app = builder.build(test_context());
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error().kind, BuildError::Kind::another_instance);
    EXPECT_FALSE(app.error().message.empty()) << "nobody answered, and the error says why";
    EXPECT_EQ(journal, std::vector<std::string>{});
    // The harness only points the variable at this folder and does not create it, so its absence
    // shows that the claim is settled before any facility is initialised.
    EXPECT_FALSE(std::filesystem::exists(h.home.path() / "state")) << "the log folder was touched";
    EXPECT_EQ(h.runtime->window("main"), nullptr);
    EXPECT_FALSE(setup_ran);
}

TEST(SingleInstance, TheAppHoldsTheInstanceUntilItIsDestroyed) {
    Harness h;
    auto app = h.builder().single_instance(kInstance).build(test_context());
    ASSERT_TRUE(app) << app.error().message;
    auto meanwhile = platform::claim_instance(kInstance);
    ASSERT_TRUE(meanwhile);
    EXPECT_FALSE(meanwhile.value().has_value());
    // Destroying the app gives up the claim, so the same request that came back empty above now
    // succeeds.
    app.value().reset();
    auto after = platform::claim_instance(kInstance);
    ASSERT_TRUE(after);
    EXPECT_TRUE(after.value().has_value());
}

TEST(SingleInstance, ARunningInstanceBringsItsShownWindowsForwardAndLeavesHiddenOnesAlone) {
    Harness h;
    Context context = test_context();
    WindowSpec aside = context.windows[0];
    aside.label = "aside";
    context.windows.push_back(aside);
    // The second start, from another thread once the first one's window is shown; the first
    // one's loop (the headless one, no GLib loop) serves its request through its own watch.
    std::optional<platform::Result<std::unique_ptr<App>, BuildError>> second;
    // Written by the starter thread and read by the first instance's loop; it is set only after
    // the second result has been stored.
    std::atomic<bool> done{false};
    std::thread starter;
    HeadlessRuntime* runtime_of_first = nullptr;
    ScheduledPtr next_look;
    // Looks every millisecond whether the second start is over and then ends the loop. Polling
    // from a timer means that quit() is called on the loop's own thread and not on the starter's.
    std::function<void()> turn = [&] {
        if (done)
            runtime_of_first->quit();
        else
            next_look = runtime_of_first->start_timer(std::chrono::milliseconds(1), turn);
    };
    auto first = h.builder()
                     .single_instance(kInstance)
                     .setup([&](App& app) {
                         (void)app.window("main")->show();
                         turn();
                         // A separate thread is needed because the second build() asks the first
                         // instance, which answers only while its loop turns. On one thread the
                         // loop would be held up by the very call waiting for it.
                         starter = std::thread([&] {
                             // The same user: the same folders, which the harness has set for the
                             // whole process.
                             Builder builder(std::make_unique<HeadlessRuntime>());
                             second.emplace(builder.single_instance(kInstance).build(test_context()));
                             done = true;
                         });
                     })
                     .build(context);
    ASSERT_TRUE(first) << first.error().message;
    HeadlessRuntime& runtime = *h.runtime;
    // Assigned after build() and before run(), in time for the first turn, which the set-up starts
    // inside run().
    runtime_of_first = &runtime;
    (void)first.value()->run();
    // Must come before second is read, and before the thread object is destroyed, which would
    // terminate the process if it were still joinable.
    starter.join();

    ASSERT_FALSE(*second);
    EXPECT_EQ(second->error().kind, BuildError::Kind::another_instance);
    // An empty message tells an answered request from an unanswered one, where the message gives
    // the reason.
    EXPECT_EQ(second->error().message, "") << "the running instance answered";
    const auto& shown = runtime.window("main")->journal();
    // Only main was shown in the set-up, so only its journal may hold the entry; aside still has
    // the hidden state from its specification.
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "forward"), 1);
    const auto& hidden = runtime.window("aside")->journal();
    EXPECT_EQ(std::count(hidden.begin(), hidden.end(), "forward"), 0);
    EXPECT_FALSE(runtime.window("aside")->visible());
}

}  // namespace
}  // namespace deskview
