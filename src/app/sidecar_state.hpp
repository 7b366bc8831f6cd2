#pragma once
// The supervision record of the back-end server: the only way the shell owns it.

#include <cstdint>
#include <optional>

#include "deskview/mutex.hpp"
#include "platform/job.hpp"
#include "platform/process.hpp"

namespace app_lib {

inline constexpr std::uint16_t kBackendPort = 8188;

struct SidecarState {
    // The started back-end. Filled once by the launch; emptied by the first stop, which takes it
    // out before killing, so a process is killed at most once. Present does not mean running.
    std::optional<platform::Child> child;
    // The kill-on-close job holding the back-end, recorded only after the assignment succeeded.
    std::optional<platform::Job> job;
    std::uint16_t port = kBackendPort;

    SidecarState() = default;
    SidecarState(std::optional<platform::Child> child_, std::optional<platform::Job> job_, std::uint16_t port_)
        : child(std::move(child_)), job(std::move(job_)), port(port_) {}
    // Moving takes the handles out of `other`, which is left empty.
    SidecarState(SidecarState&& other) noexcept
        : child(std::exchange(other.child, std::nullopt)),
          job(std::exchange(other.job, std::nullopt)),
          port(other.port) {}
    SidecarState& operator=(SidecarState&&) = delete;
    // Runs the full back-end clean-up; does nothing when the record is already empty.
    ~SidecarState();
};

// The state as the application keeps it: one record behind one mutex.
using SharedSidecarState = deskview::Mutex<SidecarState>;

}  // namespace app_lib
