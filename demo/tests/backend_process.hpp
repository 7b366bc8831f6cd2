#pragma once
// Runs the built inventory-backend as a real process for a test, in a temporary folder of its own.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_support.hpp"

namespace demo_test {

using test::TempDir;

// A generous bound for anything the back-end should do promptly; reaching it means it hung.
inline constexpr std::chrono::seconds hang_bound{20};

// One started back-end. Its standard output and standard error go to files, which never block it;
// DEMO_BACKEND_RECORD points at a record file in `folder`; DEMO_BACKEND_MODE is `mode` (unset when
// empty). Destroying it kills the process if it still runs and reaps it.
class BackendProcess {
public:
    BackendProcess(const std::filesystem::path& folder, const std::vector<std::string>& args, const std::string& mode);
    ~BackendProcess();
    BackendProcess(const BackendProcess&) = delete;
    BackendProcess& operator=(const BackendProcess&) = delete;

    [[nodiscard]] pid_t pid() const { return pid_; }

    // Waits for the "listening" record and returns its port; nothing if the process ended first or
    // the bound ran out.
    [[nodiscard]] std::optional<std::uint16_t> wait_listening();
    // Waits for the process to end and returns its exit code (nothing on a signal or on the bound).
    [[nodiscard]] std::optional<int> wait_exit();

    // Every record line so far, parsed.
    [[nodiscard]] std::vector<nlohmann::json> records() const;
    [[nodiscard]] std::vector<nlohmann::json> records_of(const std::string& event) const;
    [[nodiscard]] std::uintmax_t stdout_size() const;
    [[nodiscard]] std::uintmax_t stderr_size() const;

private:
    [[nodiscard]] bool exited_now();

    std::filesystem::path folder_;
    pid_t pid_ = -1;
    std::optional<int> exit_status_;  // raw waitpid status once reaped
};

}  // namespace demo_test
