#include "deskview/gtk/gtk_runtime.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "deskview/bridge_script.hpp"
#include "deskview/gtk/bridge_token.hpp"
#include "deskview/gtk/glib_log.hpp"
#include "deskview/gtk/gtk_web_window.hpp"
#include "deskview/gtk/web_engine.hpp"

namespace deskview {

GtkRuntime::GtkRuntime() = default;

GtkRuntime::~GtkRuntime() {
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
    windows_.push_back(std::make_unique<GtkWebWindow>(declaration, start_url, hooks, icon_, [this] { window_closed(); }));
    ++open_windows_;
    return *windows_.back();
}

void GtkRuntime::window_closed() {
    if (--open_windows_ == 0) exit();
}

void GtkRuntime::run(const std::function<void()>& on_ready) {
    struct Ready {
        GtkRuntime* runtime;
        const std::function<void()>* on_ready;
        bool called = false;
    } ready{this, &on_ready};
    // Called from inside the loop, so that the set-up work runs with the loop ready, before it
    // serves anything else.
    const guint source = g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
            auto* r = static_cast<Ready*>(data);
            r->called = true;
            (*r->on_ready)();
            // An exit asked for before the loop ran (it could not quit a loop that was not there
            // yet), or no window left: the loop ends right after the set-up.
            if (r->runtime->exit_requested_ || r->runtime->open_windows_ == 0) gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        &ready, nullptr);
    running_ = true;
    gtk_main();
    running_ = false;
    // `ready` lives in this frame: no source may still point at it once run() has returned.
    if (!ready.called) g_source_remove(source);
}

void GtkRuntime::exit() {
    exit_requested_ = true;
    if (running_ && gtk_main_level() > 0) gtk_main_quit();
}

bool GtkRuntime::serve_until(std::chrono::steady_clock::time_point deadline) {
    const auto ending = [this] { return exit_requested_ || open_windows_ == 0; };
    if (ending()) return false;
    // The timer only marks the deadline; the iterations serve everything else. At idle priority,
    // it is taken only once nothing more urgent is ready, so a deadline that has passed already
    // still lets the loop serve what is ready.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    bool due = false;
    const guint timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT_IDLE, static_cast<guint>(std::max<std::int64_t>(left.count(), 0)),
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &due, nullptr);
    while (!due && !ending()) g_main_context_iteration(nullptr, TRUE);
    if (!due) g_source_remove(timer);
    return !ending();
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
