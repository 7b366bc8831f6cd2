// The run loop's contract (runtime.hpp), held by every runtime: the GTK one on a private Xvfb
// display started by this program's main(), and the headless one.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "deskview/gtk/gtk_runtime.hpp"
#include "deskview/headless/headless_runtime.hpp"
#include "platform/job.hpp"
#include "platform/process.hpp"
#include "platform/unique_fd.hpp"

namespace deskview {
namespace {

struct RuntimeCase {
    const char* name;
    std::function<std::unique_ptr<Runtime>()> make;
};

const RuntimeCase kRuntimes[] = {
    {"gtk", [] { return std::unique_ptr<Runtime>(std::make_unique<GtkRuntime>()); }},
    {"headless", [] { return std::unique_ptr<Runtime>(std::make_unique<HeadlessRuntime>()); }},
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

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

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

TEST_P(RunLoop, AQuitAskedBeforeRunEndsItAtOnceHavingRunNothing) {
    int calls = 0;
    runtime->post([&] { ++calls; });
    runtime->quit();
    runtime->run();
    EXPECT_EQ(calls, 0);
}

TEST_P(RunLoop, PostedWorkRunsInOrderFromAnyThread) {
    std::vector<std::string> seen;
    runtime->post([&] { seen.emplace_back("first"); });
    runtime->post([&] { seen.emplace_back("second"); });
    std::thread other([&] {
        runtime->post([&] {
            seen.emplace_back("from another thread");
            runtime->quit();
        });
    });
    runtime->run();
    other.join();
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "second", "from another thread"}));
}

TEST_P(RunLoop, TimersFireOnceInTheirOrderAndACancelledOneNever) {
    std::vector<std::string> seen;
    ScheduledPtr late = runtime->start_timer(150ms, [&] {
        seen.emplace_back("150 ms");
        runtime->quit();
    });
    ScheduledPtr early = runtime->start_timer(20ms, [&] { seen.emplace_back("20 ms"); });
    ScheduledPtr cancelled = runtime->start_timer(50ms, [&] { seen.emplace_back("cancelled"); });
    cancelled.reset();
    // A timer that ends itself from its own work is fine.
    ScheduledPtr self_ending;
    self_ending = runtime->start_timer(80ms, [&] {
        seen.emplace_back("80 ms");
        self_ending.reset();
    });
    runtime->run();
    EXPECT_EQ(seen, (std::vector<std::string>{"20 ms", "80 ms", "150 ms"}));
    drain_pending_sources();
    EXPECT_EQ(seen.size(), 3u);
}

TEST_P(RunLoop, AnExitWatchFiresOnceWhenTheChildEnds) {
    platform::LaunchOptions options;
    options.program = "/bin/sh";
    options.args = {"-c", "sleep 0.2; exit 3"};
    options.working_dir = "/";
    auto child = platform::spawn(options);
    ASSERT_TRUE(child) << child.error().message;
    int fired = 0;
    bool ended_when_fired = false;
    ScheduledPtr stop;
    ScheduledPtr watch = runtime->watch_exit(child.value(), [&] {
        ++fired;
        ended_when_fired = child.value().poll() == platform::ProcessState::exited;
        // Stop a little later, so that a second firing would be seen.
        stop = runtime->start_timer(100ms, [&] { runtime->quit(); });
    });
    ScheduledPtr guard = runtime->start_timer(10s, [&] { runtime->quit(); });
    runtime->run();
    EXPECT_EQ(fired, 1);
    EXPECT_TRUE(ended_when_fired);
    auto status = child.value().exit_status();
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ(status.value(), (platform::ExitStatus{platform::ExitStatus::Kind::code, 3}));
}

// A pipe: its write end is ready at once, its read end only once something was written.
TEST_P(RunLoop, AnIoWatchFiresOnceWhenItsDescriptorIsReady) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const platform::UniqueFd read_end(ends[0]), write_end(ends[1]);
    std::vector<std::string> seen;
    ScheduledPtr writable = runtime->watch_io(platform::IoWait{write_end.get(), true}, [&] { seen.emplace_back("writable"); });
    ScheduledPtr readable = runtime->watch_io(platform::IoWait{read_end.get()}, [&] {
        char byte = 0;
        seen.emplace_back(::read(read_end.get(), &byte, 1) == 1 ? "read" : "nothing to read");
        runtime->quit();
    });
    ScheduledPtr write_later = runtime->start_timer(100ms, [&] {
        seen.emplace_back("written");
        ASSERT_EQ(::write(write_end.get(), "x", 1), 1);
    });
    ScheduledPtr guard = runtime->start_timer(10s, [&] { runtime->quit(); });
    runtime->run();
    EXPECT_EQ(seen, (std::vector<std::string>{"writable", "written", "read"}));
}

TEST_P(RunLoop, ACancelledIoWatchNeverFires) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const platform::UniqueFd read_end(ends[0]), write_end(ends[1]);
    bool fired = false;
    ScheduledPtr readable = runtime->watch_io(platform::IoWait{read_end.get()}, [&] { fired = true; });
    ASSERT_EQ(::write(write_end.get(), "x", 1), 1);
    readable.reset();
    ScheduledPtr stop = runtime->start_timer(100ms, [&] { runtime->quit(); });
    runtime->run();
    EXPECT_FALSE(fired);
}

TEST_P(RunLoop, AWindowReportsReadyThroughTheLoop) {
    bool returned = false, ready_after_return = false;
    hooks.on_ready = [&](Window& window) {
        ready_after_return = returned;
        EXPECT_EQ(window.label(), "main");
        runtime->quit();
    };
    runtime->post([&] {
        (void)runtime->create_window(hidden_window(), "about:blank", hooks);
        returned = true;
    });
    ScheduledPtr guard = runtime->start_timer(10s, [&] { runtime->quit(); });
    runtime->run();
    EXPECT_TRUE(ready_after_return) << "ready is reported by the loop, never from inside create_window";
}

INSTANTIATE_TEST_SUITE_P(Runtimes, RunLoop, testing::ValuesIn(kRuntimes),
                         [](const testing::TestParamInfo<RuntimeCase>& param) { return std::string(param.param.name); });

// The functions the window manager is told a GTK window withholds (its Motif hints): none, unless
// the declaration takes maximise or minimise away. Xvfb runs no window manager, so the hints are
// what can be seen of it here.
TEST(GtkWindowDeclaration, MaximiseAndMinimiseAreWithheldAsDeclared) {
    constexpr long kHintsFunctions = 1, kAll = 1, kMinimize = 8, kMaximize = 16;  // the Motif hints' bits
    const struct {
        bool maximizable, minimizable;
        long withheld;  // with kAll, the functions named are the ones taken away; 0: no hint at all
    } cases[] = {
        {true, true, 0},
        {false, true, kMaximize},
        {true, false, kMinimize},
        {false, false, kMaximize | kMinimize},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "maximizable " << c.maximizable << ", minimizable " << c.minimizable);
        GtkRuntime runtime;
        Context context;
        ASSERT_TRUE(runtime.init(context));
        WindowSpec declaration = hidden_window();
        declaration.title = "hints";
        declaration.maximizable = c.maximizable;
        declaration.minimizable = c.minimizable;
        std::vector<long> hints;
        bool read = false;
        WindowHooks hooks;
        hooks.on_ready = [&](Window&) {
            GList* windows = gtk_window_list_toplevels();
            for (GList* node = windows; node != nullptr; node = node->next) {
                auto* window = GTK_WINDOW(node->data);
                if (g_strcmp0(gtk_window_get_title(window), "hints") != 0) continue;
                gtk_widget_realize(GTK_WIDGET(window));
                GdkAtom type{};
                gint format = 0, length = 0;
                guchar* data = nullptr;
                if (gdk_property_get(gtk_widget_get_window(GTK_WIDGET(window)), gdk_atom_intern("_MOTIF_WM_HINTS", FALSE),
                                     GDK_NONE, 0, 5, FALSE, &type, &format, &length, &data)) {
                    const auto* values = reinterpret_cast<const long*>(data);
                    hints.assign(values, values + length / static_cast<gint>(sizeof(long)));
                    g_free(data);
                }
                read = true;
            }
            g_list_free(windows);
            runtime.quit();
        };
        runtime.post([&] { (void)runtime.create_window(declaration, "about:blank", hooks); });
        ScheduledPtr guard = runtime.start_timer(10s, [&] { runtime.quit(); });
        runtime.run();
        ASSERT_TRUE(read) << "the window was not found";
        if (c.withheld == 0) {
            EXPECT_TRUE(hints.empty() || (hints[0] & kHintsFunctions) == 0) << "functions withheld from a window "
                                                                                "declaring them all";
        } else {
            ASSERT_GE(hints.size(), 2u) << "no Motif hints";
            EXPECT_EQ(hints[0] & kHintsFunctions, kHintsFunctions);
            EXPECT_EQ(hints[1], kAll | c.withheld);
        }
        drain_pending_sources();
    }
}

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
