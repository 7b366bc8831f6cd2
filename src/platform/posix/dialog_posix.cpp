#include "platform/dialog.hpp"

namespace platform {

// A desktop session starts programs without a terminal here too, but the display may be the very
// thing that failed; the log carries the text.
void show_error_message(std::string_view, std::string_view) noexcept {}

}  // namespace platform
