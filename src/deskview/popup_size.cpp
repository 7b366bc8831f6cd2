/*
 * Chooses a pop-up's size, treating a zero width or height as unknown; an owner of 1000 × 800
 * limits or replaces the request with 800 × 640.
 */
#include "deskview/popup_size.hpp"

namespace deskview {

Size popup_size(std::optional<Size> asked, std::optional<Size> owner) noexcept {
    const bool owner_known = owner && owner->width > 0 && owner->height > 0;
    if (asked && asked->width > 0 && asked->height > 0 &&
        (!owner_known || (asked->width <= owner->width && asked->height <= owner->height)))
        return *asked;
    if (owner_known) return {owner->width * 4 / 5, owner->height * 4 / 5};
    return {900, 700};
}

}  // namespace deskview
