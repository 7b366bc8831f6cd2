#include <cstdio>

#include "platform/file.hpp"

namespace platform {

// "e": O_CLOEXEC.
std::FILE* open_for_append(const std::filesystem::path& path) noexcept { return std::fopen(path.c_str(), "abe"); }

}  // namespace platform
