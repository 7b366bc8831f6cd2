#pragma once
// The COM plumbing of the engine double is the framework's own (deskview/webview2/com.hpp), so
// the double and the runtime are built from the same reference counting and string rules.
//
// Objects are apartment-bound like the engine's own: they are created, called and released on the
// thread that created the environment.

#include "deskview/webview2/com.hpp"

namespace engine_double {

using deskview::webview2::ComObject;
using deskview::webview2::ComRef;
using deskview::webview2::copy_to_caller;
using deskview::webview2::make_object;
using deskview::webview2::query;

}  // namespace engine_double
