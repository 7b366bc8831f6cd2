#pragma once
// How large a window a page opens with window.open first is.

#include <optional>

#include "deskview/context.hpp"

namespace deskview {

// The client size (logical pixels) of a pop-up: the size the page asked for when it fits within
// its owner's client area, else four fifths of the owner's, else 900 × 700.
[[nodiscard]] Size popup_size(std::optional<Size> asked, std::optional<Size> owner) noexcept;

}  // namespace deskview
