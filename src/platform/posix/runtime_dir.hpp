#pragma once
// The user's runtime folder. POSIX code only.

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/result.hpp"

namespace platform::posix {

// $XDG_RUNTIME_DIR: private to the user, and emptied when the user's last login ends. Empty when
// the variable is unset, empty or not an absolute path, as the XDG rules say to treat it, and
// also when it names no folder of this user with mode 0700: under `sudo -E` or `su` it can be
// another user's, whose owner could then take or fake our instance.
[[nodiscard]] std::optional<std::filesystem::path> user_runtime_dir();

// Where `identifier` keeps what matters only while the user is logged in (the instance's lock and
// socket, the mark of a started back-end): the runtime folder, else the application's state
// folder, made if need be (private to the user either way).
[[nodiscard]] Result<std::filesystem::path> private_runtime_folder(std::string_view identifier);

}  // namespace platform::posix
