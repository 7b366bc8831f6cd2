#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/file.hpp"
#include "platform/unique_fd.hpp"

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

namespace {

Result<void> write_all(int fd, std::string_view contents) {
    while (!contents.empty()) {
        const ssize_t written = ::write(fd, contents.data(), contents.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        contents.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

}  // namespace

Result<void> replace_file(const std::filesystem::path& path, std::string_view contents) {
    // Same folder, so the rename stays on one file system and is atomic. mkostemp makes the file
    // with mode 0600 whatever the umask.
    std::string temporary = path.string() + ".XXXXXX";
    UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd) return last_error();
    Result<void> outcome = write_all(fd.get(), contents);
    // The data reaches the disk before the name does: a crash after the rename must not leave an
    // empty file under the old name.
    if (outcome && ::fsync(fd.get()) != 0) outcome = last_error();
    if (outcome && ::close(fd.release()) != 0) outcome = last_error();
    if (outcome && ::rename(temporary.c_str(), path.c_str()) != 0) outcome = last_error();
    if (!outcome) {
        fd.reset();
        ::unlink(temporary.c_str());
        return outcome;
    }
    // The rename itself is made durable with the folder; a folder that cannot be synced (some
    // file systems refuse) still has the new file.
    if (UniqueFd folder(::open(path.parent_path().empty() ? "." : path.parent_path().c_str(),
                               O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        folder)
        (void)::fsync(folder.get());
    return {};
}

Result<std::optional<std::string>> read_small_file(const std::filesystem::path& path, std::size_t limit) {
    // O_NONBLOCK: a FIFO put in the file's place must not hold the caller up; only a regular
    // file is read.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) {
        if (errno == ENOENT) return std::optional<std::string>();
        return last_error();
    }
    struct stat seen {};
    if (::fstat(fd.get(), &seen) != 0) return last_error();
    if (!S_ISREG(seen.st_mode)) return error_from_errno(EINVAL);
    std::string contents;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        if (got == 0) break;
        contents.append(buffer, static_cast<std::size_t>(got));
        if (contents.size() > limit) return error_from_errno(EFBIG);
    }
    return std::optional<std::string>(std::move(contents));
}

}  // namespace platform
