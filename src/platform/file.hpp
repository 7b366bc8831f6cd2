#pragma once
// Files by path, with the path taken as it is on every platform.

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

// Replaces `path` with `contents` so that whoever reads it (this program after a crash or a power
// cut included) finds the old file or the new one, never a part: written to a new file in the same
// folder, flushed to the disk, then renamed over `path`. The file is private to the user (POSIX:
// mode 0600). On failure `path` is as it was and no temporary file is left behind.
[[nodiscard]] Result<void> replace_file(const std::filesystem::path& path, std::string_view contents);

// The contents of `path` when it has at most `limit` bytes; nothing when it does not exist. A
// larger file is an error (EFBIG), found without reading more than `limit` + 1 bytes of it.
[[nodiscard]] Result<std::optional<std::string>> read_small_file(const std::filesystem::path& path,
                                                                 std::size_t limit);

}  // namespace platform
