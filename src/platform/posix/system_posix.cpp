// Total memory and opening URLs on Linux.

#include <gio/gio.h>
#include <sys/sysinfo.h>

#include "platform/system.hpp"

namespace platform {

std::optional<std::uint64_t> total_memory_bytes() noexcept {
    struct sysinfo info {};
    if (::sysinfo(&info) != 0) return std::nullopt;
    // totalram counts units of mem_unit bytes; both are narrower than the product can be.
    return static_cast<std::uint64_t>(info.totalram) * static_cast<std::uint64_t>(info.mem_unit);
}

Result<void> open_url(const std::string& url) {
    GError* failure = nullptr;
    // GIO picks the handler registered for the scheme and starts it with the URL as a single
    // argument of its own: no command line is built or parsed. No main loop is needed for this.
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &failure) != FALSE) return {};
    // GIO's errors carry GIO's codes, not errno values; the text is what matters to a person.
    Error error{failure != nullptr ? failure->code : 0,
                failure != nullptr && failure->message != nullptr ? failure->message
                                                                  : "no handler accepted the URL"};
    if (failure != nullptr) g_error_free(failure);
    return error;
}

}  // namespace platform
