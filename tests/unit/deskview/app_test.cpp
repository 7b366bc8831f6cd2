#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "app_harness.hpp"
#include "deskview/mutex.hpp"

namespace deskview {
namespace {

using test_app::Harness;
using test_app::test_context;

class RecordingFacility final : public Facility {
public:
    RecordingFacility(std::string name, std::vector<std::string>& journal) : name_(std::move(name)), journal_(journal) {}
    std::string_view name() const noexcept override { return name_; }
    platform::Result<void, std::string> init(const Context&) override {
        journal_.push_back("init " + name_);
        return {};
    }
    std::string page_script() const override { return "/* script " + name_ + " */"; }
    std::optional<CommandReply> call(std::string_view, const Invocation&) override { return std::nullopt; }

private:
    std::string name_;
    std::vector<std::string>& journal_;
};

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
    test::write_file(h.home.path() / "state/com.example.testapp/logs", "a file blocks the folder");
    bool setup_ran = false;
    Builder builder = h.builder();
    builder.facility(log_facility(test_app::file_log())).setup([&](App&) { setup_ran = true; });
    auto app = builder.build(test_context());
    ASSERT_FALSE(app);
    EXPECT_NE(app.error().message.find("log"), std::string::npos) << app.error().message;
    EXPECT_EQ(h.runtime->window("main"), nullptr);
    EXPECT_FALSE(setup_ran);
}

TEST(AppBuild, AnIconThatCannotBeLoadedIsAWarningOnly) {
    Harness h;
    Builder builder = h.builder();
    builder.facility(log_facility(test_app::file_log()));
    h.runtime->fail_icon_with("resource gone");
    auto context = test_context();
    context.window_icon_resource = "/com/example/icon.png";
    auto app = builder.build(context);
    ASSERT_TRUE(app) << app.error().message;
    EXPECT_NE(h.log_text().find("[WARN][deskview] failed to load the default window icon from the application "
                                "icon resource: resource gone\n"),
              std::string::npos)
        << h.log_text();
}

TEST(AppRun, WindowsExistHiddenOnTheirStartPageWhenSetupRuns) {
    Harness h;
    HeadlessWindow* seen = nullptr;
    std::vector<std::string> journal;
    auto app = h.builder()
                   .facility(std::make_unique<RecordingFacility>("store", journal))
                   .facility(std::make_unique<RecordingFacility>("log", journal))
                   .facility(std::make_unique<RecordingFacility>("process", journal))
                   .facility(std::make_unique<RecordingFacility>("shell", journal))
                   .setup([&](App& a) {
                       seen = h.runtime->window("main");
                       ASSERT_NE(seen, nullptr);
                       EXPECT_EQ(a.window("main"), seen);
                       EXPECT_FALSE(seen->visible());
                       EXPECT_EQ(seen->url(), "about:blank");
                       EXPECT_TRUE(seen->journal().empty());
                       h.runtime->post([&] { h.runtime->request_close(*seen); });
                   })
                   .build(test_context());
    ASSERT_TRUE(app) << app.error().message;
    EXPECT_EQ(app.value()->run(), 0);
    ASSERT_NE(seen, nullptr);
    const auto& scripts = seen->init_scripts();
    ASSERT_EQ(scripts.size(), 5u);
    EXPECT_NE(scripts[0].find("__DESKVIEW__"), std::string::npos);
    EXPECT_EQ(scripts[1], "/* script log */");
    EXPECT_EQ(scripts[2], "/* script process */");
    EXPECT_EQ(scripts[3], "/* script shell */");
    EXPECT_EQ(scripts[4], "/* script store */");
}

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
                       if (e.kind == WindowEvent::Kind::close_requested) {
                           EXPECT_EQ(a.window("main"), &w);
                       }
                   })
                   .build(test_context());
    ASSERT_TRUE(app) << app.error().message;
    app.value()->run();
    EXPECT_EQ(events, (std::vector<WindowEvent::Kind>{WindowEvent::Kind::resized, WindowEvent::Kind::close_requested,
                                                      WindowEvent::Kind::destroyed}));
    EXPECT_EQ(app.value()->window("main"), nullptr) << "a destroyed window is no longer found";
}

TEST(AppRun, ManagedStateIsFoundByTypeAndDestroyedWithTheApp) {
    struct Tracked {
        std::vector<std::string>* journal;
        int value;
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
    EXPECT_EQ(app.value()->state<Mutex<Tracked>>().lock()->value, 7);
    EXPECT_EQ(app.value()->state<Other>().value, 9);
    app.value().reset();
    EXPECT_EQ(journal, std::vector<std::string>{"destroyed 7"});
}

TEST(AppRun, ExitEndsTheLoopWithItsCode) {
    Harness h;
    auto app = h.builder().setup([](App& a) { a.exit(3); }).build(test_context());
    ASSERT_TRUE(app) << app.error().message;
    EXPECT_EQ(app.value()->run(), 3);
}

constexpr const char* kInstance = "com.example.testapp";

TEST(SingleInstance, ASecondStartAsksTheHolderAndInitialisesNothing) {
    Harness h;
    // Held by the test, which never serves it: as an instance still busy starting.
    auto holder = platform::claim_instance(kInstance);
    ASSERT_TRUE(holder && holder.value());

    std::vector<std::string> journal;
    bool setup_ran = false;
    Builder builder = h.builder();  // kept: the runtime lives in it
    builder.single_instance(kInstance)
        .facility(std::make_unique<RecordingFacility>("process", journal))
        .facility(log_facility(test_app::file_log()))
        .setup([&](App&) { setup_ran = true; });
    auto app = builder.build(test_context());
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error().kind, BuildError::Kind::another_instance);
    EXPECT_FALSE(app.error().message.empty()) << "nobody answered, and the error says why";
    EXPECT_EQ(journal, std::vector<std::string>{});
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
    auto first = h.builder()
                     .single_instance(kInstance)
                     .setup([](App& app) { (void)app.window("main")->show(); })
                     .build(context);
    ASSERT_TRUE(first) << first.error().message;
    HeadlessRuntime& runtime = *h.runtime;

    // The second start, from another thread while the first one's loop runs; the headless loop
    // also turns GLib's, where the platform serves requests on Linux.
    std::optional<platform::Result<std::unique_ptr<App>, BuildError>> second;
    std::atomic<bool> done{false};
    std::function<void()> turn = [&] {
        g_main_context_iteration(nullptr, FALSE);
        if (done) {
            runtime.exit();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            runtime.post(turn);
        }
    };
    runtime.post(turn);
    std::thread starter([&] {
        // The same user: the same folders, which the harness has set for the whole process.
        Builder builder(std::make_unique<HeadlessRuntime>());
        second.emplace(builder.single_instance(kInstance).build(test_context()));
        done = true;
    });
    first.value()->run();
    starter.join();

    ASSERT_FALSE(*second);
    EXPECT_EQ(second->error().kind, BuildError::Kind::another_instance);
    EXPECT_EQ(second->error().message, "") << "the running instance answered";
    const auto& shown = runtime.window("main")->journal();
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "forward"), 1);
    const auto& hidden = runtime.window("aside")->journal();
    EXPECT_EQ(std::count(hidden.begin(), hidden.end(), "forward"), 0);
    EXPECT_FALSE(runtime.window("aside")->visible());
}

}  // namespace
}  // namespace deskview
