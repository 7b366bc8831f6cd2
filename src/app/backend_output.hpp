#pragma once

#include "platform/process.hpp"

namespace app_lib {

// The back-end log, beside the shell's: what the back-end writes on its standard output and
// error, kept under the same size limit as the shell's log.
inline constexpr std::string_view kBackendLogName = "inventory-backend.log";

// Drains the back-end's output into the back-end log (or, when that cannot be opened, into
// nothing), so the back-end can never block on a full pipe.
void keep_backend_output(platform::Child& child);

}  // namespace app_lib
