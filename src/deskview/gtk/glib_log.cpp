/*
 * Installs a process-wide GLib log writer that picks the domain and message out of each structured
 * record and hands them to the logger at a matching level.
 */
#include "deskview/gtk/glib_log.hpp"

#include <glib.h>

#include <mutex>
#include <string_view>

#include "deskview/log.hpp"

namespace deskview {

namespace {

// Flags can combine several bits, so they are tested by mask, gravest first; whatever matches none
// becomes debug.
log::Level level_of(GLogLevelFlags flags) noexcept {
    if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return log::Level::error;
    if (flags & G_LOG_LEVEL_WARNING) return log::Level::warn;
    if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return log::Level::info;
    return log::Level::debug;
}

GLogWriterOutput write_record(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer) {
    std::string_view domain = "glib", message;
    for (gsize i = 0; i < count; ++i) {
        const std::string_view key = fields[i].key;
        const auto* value = static_cast<const char*>(fields[i].value);
        // A skipped field leaves the defaults standing: domain "glib" and an empty message.
        if (value == nullptr) continue;
        // A negative length marks a null-terminated string; otherwise the length rules, and the
        // value need not end in a null.
        const std::string_view text =
            fields[i].length < 0 ? std::string_view(value) : std::string_view(value, static_cast<std::size_t>(fields[i].length));
        if (key == "GLIB_DOMAIN")
            domain = text;
        else if (key == "MESSAGE")
            message = text;
    }
    log::write(level_of(flags), domain, message);
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

void route_glib_log() {
    // GLib takes a writer only once per process.
    static std::once_flag once;
    std::call_once(once, [] { g_log_set_writer_func(write_record, nullptr, nullptr); });
}

}  // namespace deskview
