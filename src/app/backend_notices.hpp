#pragma once
// What the window says, in the user's words, when the back-end is not there to show its pages.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "deskview/notice.hpp"
#include "platform/process.hpp"

namespace app_lib {

// The ids of the notices' buttons.
inline constexpr std::string_view kRetryAction = "retry";
inline constexpr std::string_view kQuitAction = "quit";

// Why the back-end is not serving, and what the notice offers for it.
struct BackendTrouble {
    enum class Kind {
        not_found,        // no executable in the folder searched
        launch_failed,    // it could not be started
        timed_out,        // it did not answer in time
        exited_at_start,  // it ended before it was ready
        gave_up,          // it kept ending while in use: no more automatic restarts
        port_taken,       // another program answers on the back-end's port
        stopped,          // it was stopped on purpose before it was ready
    };
    Kind kind = Kind::not_found;
    std::string folder;        // not_found: the folder searched
    std::string error;         // launch_failed: the system's reason
    std::uint16_t port = 0;    // timed_out, port_taken
    std::string holder;        // port_taken: "python3 (PID 1234)"
    std::chrono::seconds waited{0};
    std::string how_it_ended;  // exited_at_start, gave_up: "退出码 1"
    int exits = 0;             // gave_up: how many times, within `window`
    std::chrono::minutes window{0};
};

// A start-up or supervision failure, with where the log is and the buttons 重试 and 退出.
[[nodiscard]] deskview::Notice trouble_notice(const BackendTrouble& trouble, const std::filesystem::path& log_file);

// The back-end stopped while in use and is being started again.
[[nodiscard]] deskview::Notice restarting_notice(const std::string& how_it_ended);

// The back-end is being started again at the user's request.
[[nodiscard]] deskview::Notice starting_notice();

}  // namespace app_lib
