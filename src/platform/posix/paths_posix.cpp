// Per-user folders after the XDG base directory rules, and the executable's folder.

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/file.hpp"
#include "platform/paths.hpp"
#include "platform/posix/runtime_dir.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

// The XDG rules: a variable that is unset, empty or not an absolute path is to be ignored.
std::optional<fs::path> absolute_from_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    fs::path path(value);
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

Result<fs::path> home_dir() {
    if (std::optional<fs::path> home = absolute_from_env("HOME")) return *home;
    // No usable HOME (a service, a scrubbed environment): the password database knows.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    for (;;) {
        const int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0) return error_from_errno(error);
        break;
    }
    if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') {
        return error_from_errno(ENOENT);
    }
    return fs::path(found->pw_dir);
}

// The identifier names one folder below the base; a separator, "..", or an absolute value would
// make the join point somewhere else entirely.
bool is_plain_name(std::string_view identifier) {
    return !identifier.empty() && identifier != "." && identifier != ".." &&
           identifier.find('/') == std::string_view::npos &&
           identifier.find('\0') == std::string_view::npos;
}

Result<fs::path> base_dir(const char* variable, const char* fallback_below_home) {
    if (std::optional<fs::path> base = absolute_from_env(variable)) return *base;
    Result<fs::path> home = home_dir();
    if (!home) return home.error();
    return home.value() / fallback_below_home;
}

Result<fs::path> app_dir(const char* variable, const char* fallback_below_home,
                         std::string_view identifier) {
    if (!is_plain_name(identifier)) return error_from_errno(EINVAL);
    Result<fs::path> base = base_dir(variable, fallback_below_home);
    if (!base) return base.error();
    return base.value() / fs::path(identifier);
}

}  // namespace

Result<fs::path> app_data_dir(std::string_view identifier) {
    return app_dir("XDG_DATA_HOME", ".local/share", identifier);
}

Result<fs::path> app_config_dir(std::string_view identifier) {
    return app_dir("XDG_CONFIG_HOME", ".config", identifier);
}

Result<fs::path> app_local_dir(std::string_view identifier) {
    return app_dir("XDG_STATE_HOME", ".local/state", identifier);
}

Result<fs::path> app_log_dir(std::string_view identifier) {
    Result<fs::path> dir = app_local_dir(identifier);
    if (!dir) return dir.error();
    return dir.value() / "logs";
}

Result<fs::path> resource_dir() {
    std::error_code failure;
    const fs::path executable = fs::read_symlink("/proc/self/exe", failure);
    if (failure) return error_from_errno(failure.value());
    return executable.parent_path();
}

namespace posix {

std::optional<fs::path> user_runtime_dir() {
    std::optional<fs::path> folder = absolute_from_env("XDG_RUNTIME_DIR");
    struct stat seen {};
    if (!folder || ::stat(folder->c_str(), &seen) != 0) return std::nullopt;
    if (!S_ISDIR(seen.st_mode) || seen.st_uid != ::geteuid() || (seen.st_mode & 07777) != 0700) return std::nullopt;
    return folder;
}

Result<fs::path> private_runtime_folder(std::string_view identifier) {
    // Also what checks that the identifier is one plain name.
    Result<fs::path> local = app_local_dir(identifier);
    if (!local) return local.error();
    if (auto runtime = user_runtime_dir()) return *runtime;
    if (auto made = create_private_directories(local.value()); !made) return made.error();
    return local;
}

}  // namespace posix

}  // namespace platform
