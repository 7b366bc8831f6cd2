// Process marks on Linux: /proc/<pid>/stat's start time and /proc/<pid>/exe, kept as a small
// file in the runtime folder; see process_mark.hpp.

#include "platform/process_mark.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/posix/proc_stat.hpp"
#include "platform/posix/runtime_dir.hpp"
#include "platform/unique_fd.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

// A zombie counts as gone, although its stat line can still be read. An unreadable exe link, as
// for another user's process, gives no mark either.
std::optional<ProcessMark> mark_of_pid(pid_t pid) {
    posix::ProcInfo info;
    if (!posix::read_proc_info(pid, info) || info.state == 'Z') return std::nullopt;
    std::error_code failure;
    const fs::path program = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", failure);
    if (failure) return std::nullopt;
    return ProcessMark{static_cast<std::uint32_t>(pid), info.start_time, program.string()};
}

// Identifier "app" and name "server" give the file "app.server" inside the runtime folder; a
// failure to get that folder is passed on.
Result<fs::path> mark_path(std::string_view identifier, std::string_view name) {
    Result<fs::path> folder = posix::private_runtime_folder(identifier);
    if (!folder) return folder.error();
    return folder.value() / (std::string(identifier) + "." + std::string(name));
}

}  // namespace

std::optional<ProcessMark> mark_of(const Child& child) {
    return mark_of_pid(static_cast<pid_t>(child.pid()));
}

// An empty optional equals no mark, so a process that has ended, or can't be looked into, gives
// false without a separate test. Pid 0 stands for no process.
bool still_runs(const ProcessMark& mark) {
    if (mark.pid == 0) return false;
    return mark_of_pid(static_cast<pid_t>(mark.pid)) == mark;
}

Result<void> keep_mark(std::string_view identifier, std::string_view name, const ProcessMark& mark) {
    Result<fs::path> path = mark_path(identifier, name);
    if (!path) return path.error();
    // Written whole under another name, then renamed over the old one: a reader never meets half.
    const fs::path part = path.value().string() + ".part";
    // O_TRUNC clears what an interrupted earlier write left behind, and O_NOFOLLOW makes the open
    // fail if the last path component is a symbolic link.
    UniqueFd file(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!file) return last_error();
    // For example "4321 98765", then "/opt/my tool" on a line of its own, so that blanks in the
    // path survive reading back in kept_mark.
    const std::string text =
        std::to_string(mark.pid) + " " + std::to_string(mark.start_time) + "\n" + mark.program + "\n";
    if (::write(file.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        const Error error = last_error();
        ::unlink(part.c_str());
        return error;
    }
    file.reset();
    if (::rename(part.c_str(), path.value().c_str()) != 0) {
        // Taken before unlink, which may overwrite errno.
        const Error error = last_error();
        ::unlink(part.c_str());
        return error;
    }
    return {};
}

std::optional<ProcessMark> kept_mark(std::string_view identifier, std::string_view name) {
    Result<fs::path> path = mark_path(identifier, name);
    if (!path) return std::nullopt;
    std::ifstream file(path.value());
    ProcessMark mark;
    std::string rest;
    // Extraction stops before the newline that follows the start time. The first getline consumes
    // that remainder; without it the program would read as empty. A short or garbled file counts
    // as no mark.
    if (!(file >> mark.pid >> mark.start_time) || !std::getline(file, rest) ||
        !std::getline(file, mark.program) || mark.pid == 0 || mark.program.empty()) {
        return std::nullopt;
    }
    return mark;
}

void forget_mark(std::string_view identifier, std::string_view name) noexcept {
    try {
        // The result of unlink is ignored: a mark that was not there is as good as forgotten.
        if (Result<fs::path> path = mark_path(identifier, name)) ::unlink(path.value().c_str());
    } catch (...) {
        // Out of memory: the mark stays, and names a process that no longer runs as itself.
    }
}

}  // namespace platform
