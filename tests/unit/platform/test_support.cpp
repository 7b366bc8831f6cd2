/*
 * Waits for conditions with a deadline, reads process facts out of /proc, and runs helper programs
 * to their end while gathering their output. The waits all go through one polling loop, and the
 * /proc lookups share one file reader whose empty result stands for a process that has gone. Pids
 * written by a helper may belong to another PID namespace, so they are translated before a test
 * uses them. Output arrives through a callback and is kept under a mutex, so the collector has to
 * outlive the child that feeds it.
 */
#include "test_support.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace platform_test {

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        // One last check, so that a condition which came true during the final sleep still counts;
        // even a zero limit evaluates it.
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream content;
    // An empty file sets failbit on content, yet str() still gives "", so empty stays distinct
    // from absent.
    content << in.rdbuf();
    return content.str();
}

std::string await_file(const std::filesystem::path& path) {
    std::optional<std::string> content;
    // The wait ends as soon as the file can be opened, even if it is still empty.
    eventually([&] { return (content = read_file(path)).has_value(); });
    return content.value_or("");
}

pid_t outside_pid(pid_t inside, const std::string& pid_namespace) {
    std::error_code failure;
    // In our own namespace the numbers already agree, and no search is needed.
    if (std::filesystem::read_symlink("/proc/self/ns/pid", failure).string() == pid_namespace) return inside;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", failure)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process may exit during the scan; its unreadable link then yields an empty path
        // instead of throwing.
        std::error_code gone;
        if (std::filesystem::read_symlink(entry.path() / "ns/pid", gone).string() != pid_namespace) continue;
        // "NSpid:" lists the pid in each namespace from ours down to its own; the last is its own.
        const std::optional<std::string> status = read_file(entry.path() / "status");
        if (!status) continue;
        const std::size_t at = status->find("\nNSpid:");
        if (at == std::string::npos) continue;
        // The match starts at the newline before the label, hence 7 characters to skip and a
        // search for the line's end from at + 1. With "NSpid: 4120 7" and inside 7, last becomes 7
        // and the folder name 4120 is returned.
        std::istringstream numbers(status->substr(at + 7, status->find('\n', at + 1) - at - 7));
        pid_t last = 0;
        for (pid_t pid = 0; numbers >> pid;) last = pid;
        if (last == inside) return static_cast<pid_t>(std::stol(name));
    }
    return 0;
}

TreePids await_tree(const std::filesystem::path& pidfile) {
    std::istringstream words(await_file(pidfile));
    pid_t grandchild = 0, orphan = 0;
    std::string pid_namespace;
    words >> grandchild >> orphan >> pid_namespace;
    return TreePids{outside_pid(grandchild, pid_namespace), outside_pid(orphan, pid_namespace)};
}

namespace {
// State letter and parent pid from /proc/<pid>/stat; false when there is no such process.
bool stat_of(pid_t pid, char& state, pid_t& ppid) {
    const std::optional<std::string> line = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (!line) return false;
    // The program name sits in parentheses and may itself hold spaces or ")". For "42 (a) b) S 1"
    // only the last ")" leads to state S and parent 1.
    const std::size_t close = line->rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream fields(line->substr(close + 1));
    fields >> state >> ppid;
    return static_cast<bool>(fields);
}
}  // namespace

bool process_gone(pid_t pid) {
    char state = 0;
    pid_t ppid = 0;
    return !stat_of(pid, state, ppid) || state == 'Z' || state == 'X';
}

pid_t parent_of(pid_t pid) {
    char state = 0;
    pid_t ppid = 0;
    return stat_of(pid, state, ppid) ? ppid : 0;
}

std::vector<int> open_fds(pid_t pid) {
    std::vector<int> fds;
    // With an error code, a process that has gone gives an empty list rather than an exception.
    std::error_code failure;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", failure)) {
        fds.push_back(std::stoi(entry.path().filename().string()));
    }
    return fds;
}

int access_mode(pid_t pid, int fd) {
    const std::optional<std::string> info =
        read_file("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
    if (!info) return -1;
    const std::size_t at = info->find("flags:");
    if (at == std::string::npos) return -1;
    std::istringstream field(info->substr(at + 6));
    int flags = 0;
    // The kernel prints the flags in octal: 0100001 masked with O_ACCMODE leaves 1, which is
    // O_WRONLY.
    field >> std::oct >> flags;
    return field ? (flags & O_ACCMODE) : -1;
}

void kill_leftover(pid_t pid) {
    // kill() takes 0 or a negative pid as a whole group of processes, and 0 is what a failed
    // lookup returns here.
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    // Reap it if it is our own child (waitpid answers 0 until it has died); other processes
    // answer ECHILD at once and are reaped by their parents.
    eventually([pid] { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
}

std::function<void(std::string_view)> OutputCollector::sink() {
    // The callback holds a bare pointer to this collector, which must stay in place while the
    // callback can still run.
    return [this](std::string_view chunk) {
        const std::lock_guard<std::mutex> lock(mutex_);
        text_.append(chunk);
    };
}

std::string OutputCollector::text() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return text_;
}

bool OutputCollector::contains(const std::string& part) const {
    // text() takes the lock itself; holding the mutex here as well would deadlock.
    return text().find(part) != std::string::npos;
}

Finished run_to_end(const platform::LaunchOptions& options) {
    Finished finished;
    // Declared outside the block so that it is still alive when the child's destructor delivers
    // the last output.
    OutputCollector output;
    {
        auto child = platform::spawn(options);
        if (!child) {
            throw std::runtime_error("cannot start " + options.program.string() + ": " +
                                     child.error().message);
        }
        // Set up before waiting: a child whose pipe is full blocks in write and would never exit.
        child.value().drain_output(output.sink());
        const pid_t pid = static_cast<pid_t>(child.value().pid());
        while (::waitpid(pid, &finished.status, 0) < 0 && errno == EINTR) {
        }
    }  // destroying the Child passes on the rest of its output
    finished.output = output.text();
    return finished;
}

platform::LaunchOptions child_options(std::vector<std::string> words) {
    platform::LaunchOptions options;
    options.program = kChildExe;
    options.args = std::move(words);
    return options;
}

}  // namespace platform_test
