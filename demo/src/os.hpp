#pragma once
// The few things the back-end does differently on Linux and on Windows (os_posix.cpp,
// os_win32.cpp).

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace demo {

// The arguments after the program name, as UTF-8. (Windows hands main() its arguments in the ANSI
// code page, which cannot hold the Chinese of a data folder path.)
[[nodiscard]] std::vector<std::string> command_line_arguments(int argc, char** argv);

// A reader that has gone away (the shell closed our pipes) must cost us our log, not our life.
void survive_broken_pipes();

// Our process id as we see it.
[[nodiscard]] unsigned long current_process_id();

// Which PID namespace the ids we see belong to ("pid:[4026531836]"); empty where there are none.
[[nodiscard]] std::string pid_namespace();

// The command line of process `pid` as the system's process table gives it (Linux: /proc); empty
// when it cannot be read or the system has no such table. How we check that we are who our id
// says we are.
[[nodiscard]] std::vector<std::string> command_line_of(unsigned long pid);

// Opens `path` for appending, created if missing; the handle is not inherited by any program we
// might start. Null with errno set on failure.
[[nodiscard]] std::FILE* open_for_append(const std::filesystem::path& path);

// `seconds` in local time; safe to call from several threads at once.
[[nodiscard]] std::tm local_parts(std::time_t seconds);

}  // namespace demo
