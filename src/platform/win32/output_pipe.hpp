#pragma once
// The pipe a child writes its standard output or error into.

#include "platform/result.hpp"
#include "platform/win32/unique_win_handle.hpp"

namespace platform::win32 {

struct OutputPipe {
    // The shell's end: read-only, opened for overlapped reads so that one thread can wait on
    // both of a child's streams and on a stop request at once. Never inheritable.
    UniqueWinHandle ours;
    // The child's end: write-only, inheritable, for STARTUPINFO; closed by the shell right after
    // the child started, so the pipe breaks when the child (and whoever it passed it on to) ends.
    UniqueWinHandle theirs;
};

// A named pipe with a fresh name of this process's own (anonymous pipes cannot do overlapped
// reads), refusing remote clients and a second instance under the same name.
[[nodiscard]] Result<OutputPipe> make_output_pipe();

}  // namespace platform::win32
