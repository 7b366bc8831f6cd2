// The back-end side that both yardsticks share (floor_launcher.cpp, tuned_floor_launcher.cpp): its
// start with the shell's arguments, one bounded health attempt, and its end with its group.
#pragma once

#include <sys/types.h>

#include <chrono>

namespace floor_bench {

constexpr int kPort = 8188;
// The shell's health wait: first attempt at once, this pause after each failure, ready on 200.
constexpr auto kBudget = std::chrono::seconds(15);
constexpr auto kPause = std::chrono::milliseconds(500);
// The shell reaches its page by script, not by loading the address into the view.
constexpr char kNavigationScript[] = "window.location.href = 'http://localhost:8188'";

// Starts the back-end as the shell does (same arguments, its own folder as the working folder),
// in a process group of its own so that a close ends it with whatever it started; its output goes
// into `output_path`. -1 when it could not be started.
pid_t start_backend(const char* program, const char* data_dir, const char* output_path);

// One GET /api/health with every socket operation bounded by `bound`; the status, or 0.
int health_status(std::chrono::milliseconds bound);

// Kills the back-end's process group and reaps the back-end; `backend` becomes -1.
void end_backend(pid_t& backend);

}  // namespace floor_bench
