#pragma once
// The owner of a POSIX file descriptor (also pidfds, eventfds and socket ends). POSIX code only.
//
// Every descriptor this layer creates is opened with O_CLOEXEC (or its SOCK_/EFD_ twin): the
// shell is multi-threaded, so another thread may fork and exec at any moment, and a descriptor
// without the flag would leak into that program. The job pipe makes this vital: a stray copy of
// its write end would keep the job open forever.

#include <unistd.h>

#include "platform/unique_handle.hpp"

namespace platform {

struct FdTraits {
    using value_type = int;
    static constexpr int invalid() noexcept { return -1; }
    // The result of close() is ignored on purpose: on Linux the descriptor is released even when
    // close reports an error, so retrying could close a descriptor another thread just opened.
    static void close(int fd) noexcept { ::close(fd); }
};

// Destroying a UniqueFd closes the descriptor it holds.
using UniqueFd = UniqueHandle<FdTraits>;

}  // namespace platform
