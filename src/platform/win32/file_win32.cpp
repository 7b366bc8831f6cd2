#include <cstdio>

#include "platform/file.hpp"

namespace platform {

// "N": not inherited by child processes.
std::FILE* open_for_append(const std::filesystem::path& path) noexcept { return ::_wfopen(path.c_str(), L"abN"); }

}  // namespace platform
