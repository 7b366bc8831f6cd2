#pragma once
// The environment the user started this program with.
//
// The program sets variables of its own for the engine it runs; the programs it starts on the
// user's behalf (the back-end, the handler of a link) must get the user's environment without
// them, or a later start of this program would take them for the user's.

#include <string>
#include <vector>

namespace platform {

// Takes the snapshot. Call first thing in main, before anything changes the environment and
// while this is the only thread. Later calls change nothing.
void keep_user_environment();

// The snapshot, "NAME=value" each; the environment as it is now when none was taken.
[[nodiscard]] std::vector<std::string> user_environment();

}  // namespace platform
