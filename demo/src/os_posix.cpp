#include <unistd.h>

#include <csignal>

#include "os.hpp"

namespace demo {

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv + 1, argv + argc);
}

// With SIGPIPE ignored such writes just fail.
void survive_broken_pipes() { std::signal(SIGPIPE, SIG_IGN); }

unsigned long current_process_id() { return static_cast<unsigned long>(::getpid()); }

// "e": close on exec.
std::FILE* open_for_append(const std::filesystem::path& path) { return std::fopen(path.c_str(), "ae"); }

std::tm local_parts(std::time_t seconds) {
    std::tm parts{};
    localtime_r(&seconds, &parts);  // the thread-safe form: requests are served on many threads
    return parts;
}

}  // namespace demo
