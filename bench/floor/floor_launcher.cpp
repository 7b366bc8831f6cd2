// floor_launcher: the bare yardstick the shell's start-up, memory, idle load and close are
// measured against (bench/e2e/floor_compare.py). It runs on the same engine (GTK 3 + WebKitGTK)
// and walks the shell's sequence with nothing around it:
//
//   a hidden 1400 x 900 window holding a web view on about:blank (realised, not shown); the
//   back-end started with the shell's arguments, its output into a file; the health check polled
//   on the main thread as the shell polls it (first attempt at once, 500 ms after each failure,
//   15 s in all, ready on 200); the page reached by script, the window shown and presented. A close
//   request kills the back-end's process group, reaps it and ends the program.
//
// Left out on purpose: every engine setting (the engine's defaults throughout), user scripts and
// the page bridge, the local page scheme, the window icon, geometry hints, logging, the
// single-instance claim, the kill-on-close job and its guard process, the output drain thread.
// A back-end that is missing or late only leaves the window blank. It is a yardstick, not a
// program for users: keep it this small.
//
//   floor_launcher <back-end executable> <data folder> <back-end output file>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "floor_backend.hpp"

namespace {

using namespace floor_bench;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

pid_t backend = -1;

bool wait_for_backend() {
    const auto start = Clock::now();
    while (true) {
        const auto elapsed = Clock::now() - start;
        if (elapsed >= kBudget) return false;
        const auto left = std::chrono::duration_cast<milliseconds>(kBudget - elapsed);
        if (health_status(std::max(left, milliseconds(1))) == 200) return true;
        std::this_thread::sleep_for(kPause);
    }
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) {
    end_backend(backend);
    gtk_main_quit();
    return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <back-end executable> <data folder> <back-end output file>\n", argv[0]);
        return 2;
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "floor");
    gtk_window_set_default_size(GTK_WINDOW(window), 1400, 900);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show(view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "about:blank");
    gtk_widget_realize(window);
    gdk_display_flush(gtk_widget_get_display(window));
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), nullptr);

    backend = start_backend(argv[1], argv[2], argv[3]);
    if (backend > 0 && wait_for_backend()) {
        webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), kNavigationScript, -1, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
    }
    gtk_widget_show(window);
    gtk_window_present(GTK_WINDOW(window));
    gtk_main();
    return 0;
}
