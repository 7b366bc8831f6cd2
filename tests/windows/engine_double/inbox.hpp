#pragma once
// The file a test appends page messages to. Each complete line is handed out once, in order,
// from the start of the file; a line still being written (no line feed yet) waits for the next
// poll. A file that does not exist yet is simply empty.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace engine_double {

// The position is the process's, not the reader's: a web view made again after the engine's
// browser process went away reads on where the lost one stopped, and never hears a line twice.
class Inbox {
public:
    explicit Inbox(std::filesystem::path file);

    // The complete lines added since the last call (without their line feeds).
    [[nodiscard]] std::vector<std::string> take_new_lines();

private:
    std::filesystem::path file_;
    std::uint64_t consumed_ = 0;  // bytes of the file already handed out, up to a line feed
};

}  // namespace engine_double
