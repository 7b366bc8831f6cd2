// Total memory and opening URLs on Linux.

#include <gio/gio.h>
#include <sys/sysinfo.h>

#include <set>
#include <string>

#include "platform/environment.hpp"
#include "platform/system.hpp"

namespace platform {

std::optional<std::uint64_t> total_memory_bytes() noexcept {
    struct sysinfo info {};
    if (::sysinfo(&info) != 0) return std::nullopt;
    // totalram counts units of mem_unit bytes; both are narrower than the product can be.
    return static_cast<std::uint64_t>(info.totalram) * static_cast<std::uint64_t>(info.mem_unit);
}

namespace {

// The handler gets the user's environment, not this program's (see environment.hpp).
GAppLaunchContext* user_launch_context() {
    GAppLaunchContext* context = g_app_launch_context_new();
    std::set<std::string> kept;
    for (const std::string& entry : user_environment()) {
        const auto equals = entry.find('=');
        if (equals == std::string::npos) continue;
        const std::string name = entry.substr(0, equals);
        g_app_launch_context_setenv(context, name.c_str(), entry.c_str() + equals + 1);
        kept.insert(name);
    }
    gchar** now = g_app_launch_context_get_environment(context);
    for (gchar** entry = now; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const std::string name = text.substr(0, text.find('='));
        if (kept.count(name) == 0) g_app_launch_context_unsetenv(context, name.c_str());
    }
    g_strfreev(now);
    return context;
}

}  // namespace

Result<void> open_url(const std::string& url) {
    GError* failure = nullptr;
    // GIO picks the handler registered for the scheme and starts it with the URL as a single
    // argument of its own: no command line is built or parsed. No main loop is needed for this.
    GAppLaunchContext* context = user_launch_context();
    const gboolean launched = g_app_info_launch_default_for_uri(url.c_str(), context, &failure);
    g_object_unref(context);
    if (launched != FALSE) return {};
    // GIO's errors carry GIO's codes, not errno values; the text is what matters to a person.
    Error error{failure != nullptr ? failure->code : 0,
                failure != nullptr && failure->message != nullptr ? failure->message
                                                                  : "no handler accepted the URL"};
    if (failure != nullptr) g_error_free(failure);
    return error;
}

}  // namespace platform
