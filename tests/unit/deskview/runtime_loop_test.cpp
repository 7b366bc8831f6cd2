// The run loop's contract (runtime.hpp), held by every runtime: the GTK one on a private Xvfb
// display started by this program's main(), and the headless one.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "deskview/gtk/gtk_runtime.hpp"
#include "deskview/headless/headless_runtime.hpp"
#include "platform/job.hpp"
#include "platform/process.hpp"

namespace deskview {
namespace {

struct RuntimeCase {
    const char* name;
    std::function<std::unique_ptr<Runtime>()> make;
    // Hands `work` to the runtime's loop, as an event from outside would arrive.
    std::function<void(Runtime&, std::function<void()>)> post;
};

void post_to_glib(Runtime&, std::function<void()> work) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(work)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

const RuntimeCase kRuntimes[] = {
    {"gtk", [] { return std::unique_ptr<Runtime>(std::make_unique<GtkRuntime>()); }, post_to_glib},
    {"headless", [] { return std::unique_ptr<Runtime>(std::make_unique<HeadlessRuntime>()); },
     [](Runtime& runtime, std::function<void()> work) { static_cast<HeadlessRuntime&>(runtime).post(std::move(work)); }},
};

[[maybe_unused]] void PrintTo(const RuntimeCase& runtime, std::ostream* out) { *out << runtime.name; }

WindowSpec hidden_window() {
    WindowSpec window;
    window.label = "main";
    window.url = "about:blank";
    window.visible = false;
    return window;
}

// Lets the GTK loop's context dispatch whatever is still pending, as a later loop would.
void drain_pending_sources() {
    for (int i = 0; i < 100 && g_main_context_pending(nullptr); ++i) g_main_context_iteration(nullptr, FALSE);
}

class RunLoop : public testing::TestWithParam<RuntimeCase> {
protected:
    void SetUp() override {
        runtime = GetParam().make();
        const auto ready = runtime->init(context);
        ASSERT_TRUE(ready) << ready.error();
    }
    Context context;
    std::unique_ptr<Runtime> runtime;
    WindowHooks hooks;
};

TEST_P(RunLoop, AnExitAskedBeforeRunStillRunsTheSetUpOnceThenEndsTheLoop) {
    int calls = 0;
    runtime->exit();
    // A window is open after the set-up, so only the early exit can end the loop.
    runtime->run([&] {
        ++calls;
        (void)runtime->create_window(hidden_window(), "about:blank", hooks);
    });
    EXPECT_EQ(calls, 1);
    drain_pending_sources();
    EXPECT_EQ(calls, 1) << "nothing of run() is left to fire after it returned";
}

TEST_P(RunLoop, ASetUpThatOpensNoWindowEndsTheLoop) {
    int calls = 0;
    runtime->run([&] { ++calls; });
    EXPECT_EQ(calls, 1);
}

TEST_P(RunLoop, AnExitAskedDuringTheSetUpEndsTheLoopAfterIt) {
    int calls = 0;
    runtime->run([&] {
        (void)runtime->create_window(hidden_window(), "about:blank", hooks);
        runtime->exit();
        ++calls;  // the set-up finishes: exit() only asks the loop to end
    });
    EXPECT_EQ(calls, 1);
}

using Clock = std::chrono::steady_clock;

TEST_P(RunLoop, ServingFromTheSetUpRunsWhatArrivesAndReturnsAtTheDeadline) {
    std::vector<std::string> seen;
    bool served = false;
    runtime->run([&] {
        (void)runtime->create_window(hidden_window(), "about:blank", hooks);
        GetParam().post(*runtime, [&] { seen.emplace_back("first"); });
        // Ready already: served even though the deadline has passed.
        served = runtime->serve_until(Clock::now() - std::chrono::seconds(1));
        seen.emplace_back("after a past deadline");
        GetParam().post(*runtime, [&] { seen.emplace_back("second"); });
        EXPECT_TRUE(runtime->serve_until(Clock::now() + std::chrono::milliseconds(200)));
        seen.emplace_back("after 200 ms");
        runtime->exit();
    });
    EXPECT_TRUE(served);
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "after a past deadline", "second", "after 200 ms"}));
}

TEST_P(RunLoop, ServingEndsAsSoonAsTheLoopIsToEnd) {
    struct {
        const char* what;
        std::function<void(Runtime&)> before;  // what happens before the serving
        bool exit_while_serving;
    } cases[] = {
        {"exit() asked while serving", [](Runtime&) {}, true},
        {"exit() asked before", [](Runtime& r) { r.exit(); }, false},
    };
    for (const auto& c : cases) {
        std::unique_ptr<Runtime> fresh = GetParam().make();
        ASSERT_TRUE(fresh->init(context));
        Runtime& loop = *fresh;
        bool result = true;
        Clock::duration took{};
        loop.run([&] {
            (void)loop.create_window(hidden_window(), "about:blank", hooks);
            c.before(loop);
            if (c.exit_while_serving) GetParam().post(loop, [&] { loop.exit(); });
            const auto start = Clock::now();
            result = loop.serve_until(start + std::chrono::seconds(30));
            took = Clock::now() - start;
        });
        EXPECT_FALSE(result) << c.what;
        // Far from the 30 s asked for: it did not serve on to the deadline.
        EXPECT_LT(took, std::chrono::seconds(10)) << c.what;
    }
}

TEST_P(RunLoop, ServingWithNoWindowLeftEndsAtOnce) {
    bool result = true;
    runtime->run([&] { result = runtime->serve_until(Clock::now() + std::chrono::seconds(30)); });
    EXPECT_FALSE(result);
}

INSTANTIATE_TEST_SUITE_P(Runtimes, RunLoop, testing::ValuesIn(kRuntimes),
                         [](const testing::TestParamInfo<RuntimeCase>& param) { return std::string(param.param.name); });

// An X server of our own for the GTK runtime, ended with this program: it runs in a kill-on-close
// job, so not even a crash of the test leaves it behind.
class PrivateDisplay {
public:
    bool start() {
        auto job = platform::Job::create();
        if (!job) return false;
        job_ = std::make_unique<platform::Job>(std::move(job).value());
        platform::LaunchOptions options;
        options.program = "/usr/bin/Xvfb";
        // -displayfd 1: Xvfb picks a free display itself and tells it on its standard output.
        options.args = {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"};
        options.working_dir = "/";
        options.job = job_.get();
        auto server = platform::spawn(options);
        if (!server) return false;
        server_ = std::make_unique<platform::Child>(std::move(server).value());
        if (!job_->assign(*server_)) return false;
        server_->drain_output([this](std::string_view chunk) {
            std::lock_guard lock(mutex_);
            said_.append(chunk);
            told_.notify_all();
        });
        std::unique_lock lock(mutex_);
        std::string number;
        told_.wait_for(lock, std::chrono::seconds(20), [&] { return !(number = display_number()).empty(); });
        if (number.empty()) return false;
        ::setenv("DISPLAY", (":" + number).c_str(), 1);
        return true;
    }

private:
    // The line of digits Xvfb writes once it accepts clients; its warnings on standard error come
    // through the same drain.
    std::string display_number() const {
        std::size_t at = 0;
        for (std::size_t end; (end = said_.find('\n', at)) != std::string::npos; at = end + 1) {
            const std::string line = said_.substr(at, end - at);
            if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) return line;
        }
        return {};
    }

    std::mutex mutex_;
    std::condition_variable told_;
    std::string said_;
    std::unique_ptr<platform::Job> job_;
    // Destroyed first: its drain thread, which writes to the members above, stops with it.
    std::unique_ptr<platform::Child> server_;
};

}  // namespace
}  // namespace deskview

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    deskview::PrivateDisplay display;
    if (!display.start()) {
        std::fprintf(stderr, "cannot start Xvfb for the GTK runtime\n");
        return EXIT_FAILURE;
    }
    return RUN_ALL_TESTS();
}
