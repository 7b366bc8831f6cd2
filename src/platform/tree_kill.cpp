// kill_tree(): the steps of a TreeKill, driven by waiting on the calling thread.

#include "platform/process.hpp"

namespace platform {

Result<void> kill_tree(const Child& child) noexcept {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    TreeKill kill(child);
    const IoWait ended{child.exit_waitable()};
    bool pressed = false;
    for (;;) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        if (elapsed >= TreeKill::budget) break;
        if (!pressed && elapsed >= TreeKill::press_after) {
            kill.press();
            pressed = true;
        }
        const auto until_next = (pressed ? TreeKill::budget : TreeKill::press_after) - elapsed;
        // The helper's word first: the program may end before the rest of its tree does.
        if (const auto helper = kill.helper()) {
            Result<bool> reported = wait_ready(*helper, until_next);
            if (!reported || reported.value()) (void)kill.helper_reported();
            if (!reported) break;
            continue;
        }
        Result<bool> gone = wait_ready(ended, until_next);
        if (!gone || gone.value()) break;
    }
    return kill.finish();
}

}  // namespace platform
