#include "deskview/gtk/gtk_runtime.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <csignal>

#include "deskview/bridge_script.hpp"
#include "deskview/gtk/bridge_token.hpp"
#include "deskview/gtk/glib_log.hpp"
#include "deskview/gtk/gtk_web_window.hpp"
#include "deskview/gtk/web_engine.hpp"

namespace deskview {

namespace {

// A GLib source running one piece of work once; destroying it removes the source, so the work
// never runs after that.
class OnceSource final : public Scheduled {
public:
    explicit OnceSource(std::function<void()> work) : work_(std::move(work)) {}
    ~OnceSource() override {
        if (source_ != 0) g_source_remove(source_);
    }
    void attach(guint source) { source_ = source; }

    static gboolean fire(gpointer data) {
        auto* self = static_cast<OnceSource*>(data);
        self->source_ = 0;
        // The work may destroy this object: nothing of it is touched after the call.
        auto work = std::move(self->work_);
        work();
        return G_SOURCE_REMOVE;
    }
    static gboolean fire_fd(gint, GIOCondition, gpointer data) { return fire(data); }

private:
    std::function<void()> work_;
    guint source_ = 0;
};

// GTK hands a close request to nobody while a menu or popover holds the grab: it goes only to
// windows inside the grab. So a close from the taskbar, the window manager or the session would be
// lost while the page's context menu is open. Such a grab is ended first (the menu cancelled, the
// popover closed), and the request then goes its usual way.
void deliver_event(GdkEvent* event, gpointer) {
    if (event->type == GDK_DELETE) {
        for (int open = 0; open < 8; ++open) {
            GtkWidget* grab = gtk_grab_get_current();
            if (grab == nullptr) break;
            if (GTK_IS_MENU_SHELL(grab)) {
                gtk_menu_shell_cancel(GTK_MENU_SHELL(grab));
            } else if (GTK_IS_POPOVER(grab)) {
                gtk_popover_popdown(GTK_POPOVER(grab));
            } else {
                break;  // a dialog's grab: that closes its own way
            }
            if (gtk_grab_get_current() == grab) break;  // it would not go
        }
    }
    gtk_main_do_event(event);
}

}  // namespace

struct GtkRuntime::Posted {
    GtkRuntime* runtime;
    std::function<void()> work;
    guint source = 0;
};

GtkRuntime::GtkRuntime() = default;

GtkRuntime::~GtkRuntime() {
    for (const guint source : signal_sources_) g_source_remove(source);
    {
        std::lock_guard lock(posted_mutex_);
        for (const guint source : posted_) g_source_remove(source);
        posted_.clear();
    }
    windows_.clear();
    if (context_ != nullptr) serve_pages(nullptr);
    if (icon_ != nullptr) g_object_unref(icon_);
}

platform::Result<void, std::string> GtkRuntime::init(const Context& context) {
    context_ = &context;
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = g_getenv("DISPLAY");
        return fmt::format("failed to initialize GTK: cannot open display {}", display != nullptr ? display : "");
    }
    route_glib_log();
    gdk_event_handler_set(&deliver_event, nullptr, nullptr);
    // The engine itself starts with the first web view (web_engine.hpp).
    serve_pages(&context.pages);
    return {};
}

platform::Result<void, std::string> GtkRuntime::load_window_icon(const std::string& resource) {
    GError* error = nullptr;
    GdkPixbuf* icon = gdk_pixbuf_new_from_resource(resource.c_str(), &error);
    if (icon == nullptr) {
        std::string message = error != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        return message;
    }
    if (icon_ != nullptr) g_object_unref(icon_);
    icon_ = icon;
    return {};
}

Window& GtkRuntime::create_window(const WindowSpec& declaration, const std::string& start_url, const WindowHooks& hooks) {
    const std::string title = dialog_title(declaration, context_ != nullptr ? context_->identity : AppIdentity{});
    windows_.push_back(std::make_unique<GtkWebWindow>(declaration, start_url, hooks, icon_, title));
    GtkWebWindow* window = windows_.back().get();
    // Its operations take effect at once from now on (the web view is made on first use); it says
    // so through the loop, as an engine that answers later would.
    post([window] { window->report_ready(); });
    return *window;
}

void GtkRuntime::run() {
    if (quit_) return;
    running_ = true;
    gtk_main();
    running_ = false;
}

void GtkRuntime::quit() {
    quit_ = true;
    if (running_ && gtk_main_level() > 0) gtk_main_quit();
}

void GtkRuntime::post(std::function<void()> work) {
    // From any thread: adding a source to the default context is thread-safe, and the source runs
    // on the thread that runs the loop.
    auto* posted = new Posted{this, std::move(work)};
    std::lock_guard lock(posted_mutex_);
    posted->source = g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* self = static_cast<Posted*>(data);
            self->runtime->forget_posted(self);
            self->work();
            return G_SOURCE_REMOVE;
        },
        posted, [](gpointer data) { delete static_cast<Posted*>(data); });
    posted_.insert(posted->source);
}

void GtkRuntime::forget_posted(const Posted* posted) {
    // Under the lock: post() may still be storing the source's id.
    std::lock_guard lock(posted_mutex_);
    posted_.erase(posted->source);
}

ScheduledPtr GtkRuntime::start_timer(std::chrono::milliseconds delay, std::function<void()> work) {
    auto timer = std::make_unique<OnceSource>(std::move(work));
    timer->attach(g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(std::max<std::int64_t>(delay.count(), 0)),
                                     &OnceSource::fire, timer.get(), nullptr));
    return timer;
}

ScheduledPtr GtkRuntime::watch_io(const platform::IoWait& wait, std::function<void()> on_ready) {
    // A pidfd turns readable once its process has ended, whoever reaps it; a socket being
    // connected turns writable. Errors and hang-ups wake the watch too: the owner's next call says
    // what happened.
    const auto condition = static_cast<GIOCondition>((wait.writable ? G_IO_OUT : G_IO_IN) | G_IO_HUP | G_IO_ERR | G_IO_NVAL);
    auto watch = std::make_unique<OnceSource>(std::move(on_ready));
    watch->attach(g_unix_fd_add_full(G_PRIORITY_DEFAULT, static_cast<gint>(wait.object), condition,
                                     &OnceSource::fire_fd, watch.get(), nullptr));
    return watch;
}

void GtkRuntime::on_session_end(std::function<void()> handler) {
    session_end_ = std::move(handler);
    if (!signal_sources_.empty()) return;
    // A log-out (SIGHUP), a service manager's stop (SIGTERM) and Ctrl+C in a terminal (SIGINT)
    // end the program the way its close button does. GLib turns the signal into a source of the
    // loop, so the handler runs there, never inside the signal.
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        signal_sources_.push_back(g_unix_signal_add(
            signal,
            [](gpointer self) -> gboolean {
                auto* runtime = static_cast<GtkRuntime*>(self);
                if (runtime->session_end_) runtime->session_end_();
                return G_SOURCE_CONTINUE;
            },
            this));
    }
}

std::string GtkRuntime::bridge_transport() const {
    // WebKit's script-message-with-reply channel answers each postMessage with a Promise of our
    // reply text. Every frame may post to it; the token marks what this script sent (see
    // bridge_token.hpp), and it stays inside this closure.
    return fmt::format(R"JS((function () {{
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers['{}'];
  var token = '{}';
  return channel ? function (text) {{ return channel.postMessage(token + '\n' + text); }} : null;
}})())JS",
                       kMessageChannel, bridge_token());
}

std::unique_ptr<Runtime> default_runtime() { return std::make_unique<GtkRuntime>(); }

}  // namespace deskview
