#pragma once
// Telling the user something where the program has no window of its own to say it in.

#include <string_view>

namespace platform {

// Shows `text` under `title` as an error and waits until the user has read it (Windows: a message
// box; a program without a console has no other way to be heard before it ends). Elsewhere the
// program's standard error and log carry the text, and this shows nothing.
void show_error_message(std::string_view title, std::string_view text) noexcept;

}  // namespace platform
