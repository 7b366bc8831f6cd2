#pragma once
// Files by path, with the path taken as it is on every platform.

#include <cstdio>
#include <filesystem>

#include "platform/result.hpp"

namespace platform {

// Opens (creating if missing) `path` for appending, not inherited by programs started later. A
// file it creates is private to the user (POSIX: mode 0600); an existing file keeps its mode.
// Null on failure, with the reason in errno. (A plain fopen would read a Windows path in the
// narrow code page and lose every character outside it.)
[[nodiscard]] std::FILE* open_for_append(const std::filesystem::path& path) noexcept;

// Whether `file`, opened from `path`, is still the file that `path` names: false once it was
// deleted or replaced (by another process writing the same file, say), or when the system
// cannot tell.
[[nodiscard]] bool still_at_path(std::FILE* file, const std::filesystem::path& path) noexcept;

// Creates `path` and its missing parents, each private to the user (POSIX: mode 0700; Windows:
// the folders below the user's profile are private by their inherited access list). Folders
// that exist already are left as they are. Succeeds when `path` is a folder afterwards.
[[nodiscard]] Result<void> create_private_directories(const std::filesystem::path& path);

}  // namespace platform
