#pragma once
// Trimming a context menu the engine made: the entries a window drops go, and so do the
// separators that would be left with nothing to separate. One rule for every runtime.

#include <span>
#include <vector>

namespace deskview {

// One entry of a context menu, as far as trimming goes.
struct MenuEntry {
    bool separator = false;
    bool wanted = true;  // for an entry; a separator stays only between two that stay
};

// Which of `entries` stay: the wanted ones, and one separator between two groups of them (none
// leading, trailing or doubled). As long as `entries`, in its order.
[[nodiscard]] std::vector<bool> menu_entries_kept(std::span<const MenuEntry> entries);

}  // namespace deskview
