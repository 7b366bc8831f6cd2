#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/file.hpp"

namespace platform {

namespace {

// Logs and data are the user's alone: nothing we create is readable by other local users.
constexpr mode_t kPrivateFile = 0600;
constexpr mode_t kPrivateFolder = 0700;

}  // namespace

std::FILE* open_for_append(const std::filesystem::path& path) noexcept {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, kPrivateFile);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, "a");
    if (file == nullptr) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return file;
}

bool still_at_path(std::FILE* file, const std::filesystem::path& path) noexcept {
    struct stat held {};
    struct stat named {};
    return file != nullptr && ::fstat(::fileno(file), &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

Result<void> create_private_directories(const std::filesystem::path& path) {
    std::filesystem::path prefix;
    for (const auto& part : path) {
        prefix /= part;
        if (::mkdir(prefix.c_str(), kPrivateFolder) == 0 || errno == EEXIST) continue;
        return last_error();
    }
    struct stat made {};
    if (::stat(path.c_str(), &made) != 0) return last_error();
    if (!S_ISDIR(made.st_mode)) return error_from_errno(ENOTDIR);
    return {};
}

}  // namespace platform
