/*
 * Makes the runtime without a display the program's default one.
 */
#include "deskview/headless/headless_runtime.hpp"

namespace deskview {

std::unique_ptr<Runtime> default_runtime() { return std::make_unique<HeadlessRuntime>(); }

}  // namespace deskview
