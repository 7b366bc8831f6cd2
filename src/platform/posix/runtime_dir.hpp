#pragma once
// The user's runtime folder. POSIX code only.

#include <filesystem>
#include <optional>

namespace platform::posix {

// $XDG_RUNTIME_DIR: private to the user, and emptied when the user's last login ends. Empty when
// the variable is unset, empty or not an absolute path, as the XDG rules say to treat it, and
// also when it names no folder of this user with mode 0700: under `sudo -E` or `su` it can be
// another user's, whose owner could then take or fake our instance.
[[nodiscard]] std::optional<std::filesystem::path> user_runtime_dir();

}  // namespace platform::posix
