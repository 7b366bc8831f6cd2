// The user's environment, copied once: setenv() and unsetenv() after it change only the
// program's own.

#include <unistd.h>

#include <memory>

#include "platform/environment.hpp"
#include "platform/posix/user_environment.hpp"

namespace platform {
namespace {

struct Snapshot {
    std::vector<std::string> entries;
    std::vector<char*> envp;
};

// Written once, before any other thread exists; read-only from then on.
Snapshot* snapshot = nullptr;

}  // namespace

void keep_user_environment() {
    if (snapshot != nullptr) return;
    auto taken = std::make_unique<Snapshot>();
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) taken->entries.emplace_back(*entry);
    for (std::string& entry : taken->entries) taken->envp.push_back(entry.data());
    taken->envp.push_back(nullptr);
    // Kept for the program's whole life: children are started until the very end.
    snapshot = taken.release();
}

std::vector<std::string> user_environment() {
    if (snapshot != nullptr) return snapshot->entries;
    std::vector<std::string> now;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) now.emplace_back(*entry);
    return now;
}

namespace posix {

char* const* user_envp() noexcept { return snapshot != nullptr ? snapshot->envp.data() : environ; }

}  // namespace posix

}  // namespace platform
