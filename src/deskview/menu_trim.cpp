#include "deskview/menu_trim.hpp"

#include <cstddef>

namespace deskview {

std::vector<bool> menu_entries_kept(std::span<const MenuEntry> entries) {
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::vector<bool> kept(entries.size(), false);
    bool after_entry = false;       // a separator here would follow something
    std::size_t separator = kNone;  // the one held back until an entry follows it
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].separator) {
            if (after_entry && separator == kNone) separator = i;
            continue;
        }
        if (!entries[i].wanted) continue;
        if (separator != kNone) kept[separator] = true;
        separator = kNone;
        kept[i] = true;
        after_entry = true;
    }
    return kept;
}

}  // namespace deskview
