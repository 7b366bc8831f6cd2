#pragma once
// Ending a process tree ourselves, for when taskkill could not. Win32 code only.

#include <windows.h>

#include "platform/result.hpp"

namespace platform::win32 {

// Ends the process behind `root` (a handle we own, id `root_pid`) and every descendant that can
// still be found through the parent ids of a process snapshot. A process counts as a child only
// when it was created after its parent: ids are reused, and an unrelated newer process may carry
// a dead process's id. Descendants whose parent already exited cannot be found (a kill-on-close
// job ends those). Does not wait; the error is TerminateProcess's on `root`.
[[nodiscard]] Result<void> end_process_tree(HANDLE root, DWORD root_pid);

}  // namespace platform::win32
