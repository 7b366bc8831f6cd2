#include "app/backend.hpp"
#include "app/log.hpp"

namespace app_lib {

std::optional<KilledBackend> kill_backend(SidecarState& state) {
    // Out of the record before anything else: from here on no one else can stop it, and a kill
    // that fails is never tried again.
    std::optional<platform::Child> child = std::exchange(state.child, std::nullopt);
    if (!child) return std::nullopt;
    KilledBackend killed{child->pid(), platform::kill_tree(*child)};
    // One that could not be ended stays marked: a later run ends it as its own.
    if (killed.ended) forget_backend();
    child.reset();
    return killed;
}

void cleanup_backend(SidecarState& state) {
    // Whatever the kill's outcome: closing the job right after ends what it left.
    if (const auto killed = kill_backend(state)) log::info("Sidecar 进程已终止 (PID: {})", killed->pid);
    if (std::optional<platform::Job> job = std::exchange(state.job, std::nullopt)) {
        // Closing the job ends whatever the tree kill missed.
        job.reset();
        log::info("JobObject 已关闭");
    }
}

}  // namespace app_lib
