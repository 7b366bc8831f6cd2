#pragma once
// Files by path, with the path taken as it is on every platform.

#include <cstdio>
#include <filesystem>

namespace platform {

// Opens (creating if missing) `path` for appending, not inherited by programs started later.
// Null on failure, with the reason in errno. (A plain fopen would read a Windows path in the
// narrow code page and lose every character outside it.)
[[nodiscard]] std::FILE* open_for_append(const std::filesystem::path& path) noexcept;

}  // namespace platform
