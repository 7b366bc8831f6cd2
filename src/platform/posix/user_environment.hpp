#pragma once
// The user's environment in the form exec takes it. POSIX code only.

namespace platform::posix {

// The snapshot of keep_user_environment() as a null-terminated array, or `environ` when none was
// taken. Never changes once taken, so a forked child may read it.
[[nodiscard]] char* const* user_envp() noexcept;

}  // namespace platform::posix
