#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "os.hpp"

namespace demo {

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv + 1, argv + argc);
}

// With SIGPIPE ignored such writes just fail.
void survive_broken_pipes() { std::signal(SIGPIPE, SIG_IGN); }

// As /proc names this process: started under a job's guard, the back-end may run in a PID
// namespace of its own, where getpid() gives a number nobody outside knows (the system's /proc,
// mounted for the outer namespace, still answers in the outer numbers).
unsigned long current_process_id() {
    char target[32] = {};
    const ssize_t got = ::readlink("/proc/self", target, sizeof target - 1);
    const unsigned long pid = got > 0 ? std::strtoul(target, nullptr, 10) : 0;
    return pid > 0 ? pid : static_cast<unsigned long>(::getpid());
}

// "e": close on exec.
std::FILE* open_for_append(const std::filesystem::path& path) { return std::fopen(path.c_str(), "ae"); }

std::tm local_parts(std::time_t seconds) {
    std::tm parts{};
    localtime_r(&seconds, &parts);  // the thread-safe form: requests are served on many threads
    return parts;
}

}  // namespace demo
