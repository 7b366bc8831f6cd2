#include "deskview/engine_environment.hpp"

namespace deskview {

// The WebView2 engine takes its settings from the environment object the runtime creates, not
// from variables of ours.
void prepare_engine_environment() {}

}  // namespace deskview
