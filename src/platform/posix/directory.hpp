#pragma once
// The owner of a directory stream (opendir). POSIX code only.

#include <dirent.h>

#include "platform/unique_handle.hpp"

namespace platform::posix {

struct DirectoryTraits {
    using value_type = DIR*;
    static constexpr DIR* invalid() noexcept { return nullptr; }
    static void close(DIR* dir) noexcept { ::closedir(dir); }
};

// Destroying a Directory closes the stream and its descriptor.
using Directory = UniqueHandle<DirectoryTraits>;

}  // namespace platform::posix
