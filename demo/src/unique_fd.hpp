#pragma once
// The owner of one file descriptor: move-only, closes it when destroyed.

#include <unistd.h>

#include "platform/unique_handle.hpp"

namespace demo {

struct FdTraits {
    using value_type = int;
    static constexpr int invalid() noexcept { return -1; }
    static void close(int fd) noexcept { ::close(fd); }
};

using UniqueFd = platform::UniqueHandle<FdTraits>;

}  // namespace demo
