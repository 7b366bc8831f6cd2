// Process marks on Windows: not needed (see process_mark.hpp), so none are taken or kept.

#include "platform/process_mark.hpp"

namespace platform {

std::optional<ProcessMark> mark_of(const Child&) { return std::nullopt; }

bool still_runs(const ProcessMark&) { return false; }

Result<void> end_marked_tree(const ProcessMark&) noexcept { return {}; }

Result<void> keep_mark(std::string_view, std::string_view, const ProcessMark&) { return {}; }

std::optional<ProcessMark> kept_mark(std::string_view, std::string_view) { return std::nullopt; }

void forget_mark(std::string_view, std::string_view) noexcept {}

}  // namespace platform
