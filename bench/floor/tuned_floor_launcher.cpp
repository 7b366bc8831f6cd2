// tuned_floor_launcher: the hand-tuned yardstick for the shell's start-up, memory and close
// (bench/e2e/floor_compare.py --against tuned). Where floor_launcher.cpp is the engine with its
// defaults and nothing around it, this is what a careful hand-written launcher on the same engine
// (GTK 3 + WebKitGTK) does with the shell's own engine settings and the best order it can take:
//
//   - the back-end is started first, before the toolkit is initialised, so that its start-up
//     overlaps everything else; same arguments and working folder as the shell's;
//   - the engine gets the shell's settings: no hardware acceleration, the DMA-BUF renderer off
//     before the web context exists, and the window is mapped only once its first page has loaded
//     (3 s at most), because a view mapped while the engine starts holds the engine up;
//   - a hidden 1400 x 900 window holds the web view on about:blank (realised, not shown);
//   - the health wait is driven from the main loop: each attempt runs on a worker thread and its
//     result comes back through the loop; the 500 ms pause after a failure is a timer. The loop
//     never blocks, so the engine starts while the back-end does. First attempt at once, 15 s in
//     all, every attempt bounded by what is left of them, ready on 200, as the shell waits;
//   - then the shell's script navigation, show and present. A back-end that is missing or late
//     only leaves the window blank, shown once the wait has ended.
//
// On a close request the page's process is ended with the window (as the shell does), and the
// back-end's process group is killed and the back-end reaped before the program ends.
//
// Left out on purpose, as in the bare floor: user scripts and the page bridge, the local page
// scheme, the window icon, geometry hints, logging, the single-instance claim, the kill-on-close
// job and its guard process, the output drain thread. A yardstick, not a program for users.
//
//   tuned_floor_launcher <back-end executable> <data folder> <back-end output file>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "floor_backend.hpp"

namespace {

using namespace floor_bench;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long a window asked to appear waits for its first page at most (the shell's bound).
constexpr guint kRevealBudgetMs = 3000;

struct Launcher {
    pid_t backend = -1;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    Clock::time_point wait_started;
    bool page_ready = false;  // the first page has loaded, its process is gone, or the bound passed
    bool show_asked = false;
    bool closing = false;
    guint reveal_source = 0;
    guint pause_source = 0;
};

void reveal(Launcher& launcher) {
    if (!launcher.page_ready || !launcher.show_asked || launcher.closing) return;
    if (launcher.reveal_source != 0) g_source_remove(std::exchange(launcher.reveal_source, 0));
    launcher.show_asked = false;
    gtk_widget_show(launcher.window);
    gtk_window_present(GTK_WINDOW(launcher.window));
}

void ask_to_show(Launcher& launcher) {
    launcher.show_asked = true;
    if (!launcher.page_ready && launcher.reveal_source == 0) {
        launcher.reveal_source = g_timeout_add(
            kRevealBudgetMs,
            [](gpointer data) -> gboolean {
                auto* self = static_cast<Launcher*>(data);
                self->reveal_source = 0;
                self->page_ready = true;
                reveal(*self);
                return G_SOURCE_REMOVE;
            },
            &launcher);
    }
    reveal(launcher);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<Launcher*>(data);
    if (event != WEBKIT_LOAD_FINISHED || self->page_ready) return;
    self->page_ready = true;
    reveal(*self);
}

void on_page_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    // No first page is coming from this process.
    auto* self = static_cast<Launcher*>(data);
    self->page_ready = true;
    reveal(*self);
}

void attempt(Launcher& launcher);

// Back on the main thread with one attempt's status.
void on_attempt_done(GObject*, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Launcher*>(data);
    const auto status = g_task_propagate_int(G_TASK(result), nullptr);
    if (self->closing) return;
    if (status == 200) {
        webkit_web_view_evaluate_javascript(self->view, kNavigationScript, -1, nullptr, nullptr, nullptr, nullptr,
                                            nullptr);
        ask_to_show(*self);
        return;
    }
    self->pause_source = g_timeout_add(
        static_cast<guint>(kPause.count()),
        [](gpointer launcher) -> gboolean {
            auto* me = static_cast<Launcher*>(launcher);
            me->pause_source = 0;
            attempt(*me);
            return G_SOURCE_REMOVE;
        },
        self);
}

// One health attempt on a worker thread, bounded by what is left of the budget; when none is
// left, the window is shown blank.
void attempt(Launcher& launcher) {
    const auto elapsed = Clock::now() - launcher.wait_started;
    if (elapsed >= kBudget) {
        ask_to_show(launcher);
        return;
    }
    const auto left = std::max(std::chrono::duration_cast<milliseconds>(kBudget - elapsed), milliseconds(1));
    GTask* task = g_task_new(nullptr, nullptr, on_attempt_done, &launcher);
    g_task_set_task_data(task, GINT_TO_POINTER(static_cast<gint>(left.count())), nullptr);
    g_task_run_in_thread(task, [](GTask* running, gpointer, gpointer bound, GCancellable*) {
        g_task_return_int(running, health_status(milliseconds(GPOINTER_TO_INT(bound))));
    });
    g_object_unref(task);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<Launcher*>(data);
    self->closing = true;
    if (self->pause_source != 0) g_source_remove(std::exchange(self->pause_source, 0));
    if (self->reveal_source != 0) g_source_remove(std::exchange(self->reveal_source, 0));
    // The page's process goes with its window rather than once it notices that we have ended.
    webkit_web_view_terminate_web_process(self->view);
    // Also ends an attempt still under way: the back-end's sockets close with it.
    end_backend(self->backend);
    gtk_main_quit();
    return FALSE;
}

WebKitWebView* tuned_view() {
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings, nullptr));
    g_object_unref(settings);
    return view;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <back-end executable> <data folder> <back-end output file>\n", argv[0]);
        return 2;
    }
    // Read when the web context is made; one the user set stays as it is.
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);

    Launcher launcher;
    // Before the toolkit: no threads yet, and the back-end's start-up overlaps all that follows.
    launcher.backend = start_backend(argv[1], argv[2], argv[3]);
    launcher.wait_started = Clock::now();
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "cannot open the display\n");
        end_backend(launcher.backend);
        return 1;
    }

    launcher.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(launcher.window), "tuned floor");
    gtk_window_set_default_size(GTK_WINDOW(launcher.window), 1400, 900);
    g_signal_connect(launcher.window, "delete-event", G_CALLBACK(on_delete), &launcher);
    gtk_widget_realize(launcher.window);
    gdk_display_flush(gtk_widget_get_display(launcher.window));

    launcher.view = tuned_view();
    gtk_container_add(GTK_CONTAINER(launcher.window), GTK_WIDGET(launcher.view));
    gtk_widget_show(GTK_WIDGET(launcher.view));
    g_signal_connect(launcher.view, "load-changed", G_CALLBACK(on_load_changed), &launcher);
    g_signal_connect(launcher.view, "web-process-terminated", G_CALLBACK(on_page_process_ended), &launcher);
    webkit_web_view_load_uri(launcher.view, "about:blank");

    if (launcher.backend > 0)
        attempt(launcher);
    else
        ask_to_show(launcher);
    gtk_main();
    return 0;
}
