// job-guard: see guard.hpp. Started only by the platform layer, with the descriptors it expects.

#include <fcntl.h>

#include "platform/posix/guard.hpp"

int main(int argc, char** argv) {
    // Without the descriptors it is meant to get, the guard would act on whatever sits there.
    for (int fd = platform::posix::kGuardControlFd;
         fd < platform::posix::kGuardControlFd + platform::posix::kGuardFdCount; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0) return 2;
    }
    if (argc < platform::posix::kGuardFirstProgramArg + 2) return 2;
    platform::posix::run_guard(argv);
}
