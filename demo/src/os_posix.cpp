#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>

#include "os.hpp"

namespace demo {

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv + 1, argv + argc);
}

// With SIGPIPE ignored such writes just fail.
void survive_broken_pipes() { std::signal(SIGPIPE, SIG_IGN); }

// Under a job's guard this is our number in the job's PID namespace, which /proc, mounted for
// that namespace, also uses; pid_namespace() tells whoever reads it from outside which one.
unsigned long current_process_id() { return static_cast<unsigned long>(::getpid()); }

std::string pid_namespace() {
    char target[64] = {};
    const ssize_t got = ::readlink("/proc/self/ns/pid", target, sizeof target - 1);
    return got > 0 ? std::string(target, static_cast<std::size_t>(got)) : std::string();
}

std::vector<std::string> command_line_of(unsigned long pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::vector<std::string> words;
    for (std::string word; std::getline(file, word, '\0');) words.push_back(word);
    return words;
}

// "e": close on exec.
std::FILE* open_for_append(const std::filesystem::path& path) { return std::fopen(path.c_str(), "ae"); }

std::tm local_parts(std::time_t seconds) {
    std::tm parts{};
    localtime_r(&seconds, &parts);  // the thread-safe form: requests are served on many threads
    return parts;
}

}  // namespace demo
