#pragma once
// The installation's printing settings: printing.json in the user's settings folder.

#include "deskview/print_settings.hpp"

namespace app_lib {

// Read at each print, so that the file's change takes effect at the next one. A file that cannot
// be used, whole or in part, is logged (each problem, with the file's path) and what is wrong in it
// is left at its default: printing never fails for it.
[[nodiscard]] deskview::PrintSettings print_settings();

}  // namespace app_lib
