/*
 * Replaces the running process with a new run of its own executable, passing the same arguments;
 * execv comes back only when it fails, and the function then simply returns.
 */
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/system.hpp"

namespace platform {

void restart_current_process() noexcept {
    try {
        // The arguments this process was started with, as the kernel kept them.
        std::ifstream file("/proc/self/cmdline", std::ios::binary);
        const std::string cmdline((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::vector<char*> argv;
        // The pointers lead into `cmdline`, which must outlive them. Empty arguments are kept.
        for (std::size_t at = 0; at < cmdline.size();) {
            argv.push_back(const_cast<char*>(cmdline.c_str() + at));
            const auto end = cmdline.find('\0', at);
            if (end == std::string::npos) break;
            at = end + 1;
        }
        argv.push_back(nullptr);
        ::execv("/proc/self/exe", argv.data());
    } catch (...) {
    }
}

}  // namespace platform
