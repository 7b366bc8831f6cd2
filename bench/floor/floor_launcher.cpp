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

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kPort = 8188;
constexpr auto kBudget = std::chrono::seconds(15);
constexpr auto kPause = milliseconds(500);

pid_t backend = -1;

// Starts the back-end in a process group of its own, so that a close can end it with whatever it
// started; -1 when it could not be started.
pid_t start_backend(const char* program, const char* data_dir, const char* output_path) {
    const int output = ::open(output_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (output < 0) {
        std::perror(output_path);
        return -1;
    }
    const char* argv[] = {program, "--port", "8188", "--data-dir", data_dir, "--no-heartbeat-exit", nullptr};
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec: GTK has threads running.
        ::setpgid(0, 0);
        ::dup2(output, STDOUT_FILENO);
        ::dup2(output, STDERR_FILENO);
        ::close_range(3, ~0U, 0);
        ::execv(program, const_cast<char* const*>(argv));
        ::_exit(127);
    }
    ::close(output);
    if (pid < 0) std::perror("fork");
    return pid;
}

// One GET /api/health with every socket operation bounded by `bound`; the status, or 0.
int health_status(milliseconds bound) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(bound.count() / 1000);
    limit.tv_usec = static_cast<suseconds_t>((bound.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);  // bounds connect() too
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int status = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const char request[] = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:8188\r\nConnection: close\r\n\r\n";
        if (::send(fd, request, sizeof request - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof request - 1)) {
            // "HTTP/1.1 200" is all we need of the answer.
            char head[13] = {};
            std::size_t got = 0;
            while (got < 12) {
                const ssize_t n = ::recv(fd, head + got, 12 - got, 0);
                if (n <= 0) break;
                got += static_cast<std::size_t>(n);
            }
            if (got == 12 && std::strncmp(head, "HTTP/1.", 7) == 0) status = std::atoi(head + 9);
        }
    }
    ::close(fd);
    return status;
}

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
    if (backend > 0) {
        ::kill(-backend, SIGKILL);
        ::waitpid(backend, nullptr, 0);
        backend = -1;
    }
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
        const char script[] = "window.location.href = 'http://localhost:8188'";
        webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script, -1, nullptr, nullptr, nullptr, nullptr,
                                            nullptr);
    }
    gtk_widget_show(window);
    gtk_window_present(GTK_WINDOW(window));
    gtk_main();
    return 0;
}
