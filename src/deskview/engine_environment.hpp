#pragma once
// The environment variables the web engine reads, set the way this framework runs it.

namespace deskview {

// Call first thing in main, while this is the only thread (setenv is not safe against another
// thread's getenv) and after platform::keep_user_environment(), so that the programs started on
// the user's behalf do not get these settings.
void prepare_engine_environment();

}  // namespace deskview
