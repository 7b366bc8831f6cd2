#pragma once
// Blocks every signal in the calling thread while it forks. The copy thus cannot run one of the
// shell's handlers (GTK's, the sanitizers') before it has put every action back to default; a
// program unblocks them just before exec, the guard never does.

#include <pthread.h>
#include <signal.h>

namespace platform::posix {

class SignalsBlockedForFork {
public:
    SignalsBlockedForFork() noexcept {
        sigset_t all;
        ::sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &saved_);
    }
    SignalsBlockedForFork(const SignalsBlockedForFork&) = delete;
    SignalsBlockedForFork& operator=(const SignalsBlockedForFork&) = delete;
    ~SignalsBlockedForFork() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

private:
    sigset_t saved_{};
};

}  // namespace platform::posix
