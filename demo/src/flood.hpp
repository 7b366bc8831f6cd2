#pragma once
// The flood mode: far more output than a pipe holds, before the port is bound. A shell that never
// reads the back-end's output leaves it blocked here, and its health wait runs out.

namespace demo {

// Writes `mib` MiB of log-like text lines to standard output and as much to standard error, in
// alternating 64 KiB pieces so that both pipes must be drained at the same time. The writes block
// while a pipe is full. A stream whose reader has gone is given up; the other one goes on.
void flood_standard_streams(unsigned mib);

}  // namespace demo
